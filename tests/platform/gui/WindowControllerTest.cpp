/*
 * Tests for WindowController, which loads a window from a Designer interface file in the main
 * bundle, and for Sheet. SetUp builds a temporary bundle holding a valid TestWindow.ui and a
 * truncated Broken.ui, and registers a factory for the custom MarkedLabel class. NeedsButton
 * counts its windowDidLoad calls and fails the load unless two named outlets exist. The tests
 * cover the single lazy load, outlet lookup that checks the widget's class, failed loads, and when
 * a sheet's completion runs.
 */
#include "platform/gui/InterfaceLoader.h"
#include "platform/gui/Sheet.h"
#include "platform/gui/WindowController.h"

#include "platform/apps/Bundle.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// The widget names in this description are the outlet names the tests look up; customLabel uses
// the class that SetUp registers.
const QByteArray WindowFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>TestWindow</class>
 <widget class="QWidget" name="TestWindow">
  <property name="windowTitle"><string>Test</string></property>
  <layout class="QVBoxLayout" name="layout">
   <item><widget class="QLineEdit" name="nameTextField"/></item>
   <item><widget class="MarkedLabel" name="customLabel"/></item>
   <item><widget class="QPushButton" name="renameButton"><property name="text"><string>Rename</string></property></widget></item>
  </layout>
 </widget>
</ui>
)";

// A controller whose load succeeds only if nameTextField and the outlet named by required both
// exist; loads shows how often windowDidLoad ran.
class NeedsButton : public WindowController {
public:
    explicit NeedsButton(const QString& name, const char* required)
        : WindowController(name), m_required(required) {}
    int loads = 0;

protected:
    bool windowDidLoad(Error* error) override
    {
        ++loads;
        // Returning false here makes the load fail, which the cancelButton case of
        // MissingFilesAndOutletsFailTheLoad relies on.
        return hasOutlets({"nameTextField", m_required}, error);
    }

private:
    // Kept as a raw pointer, so the string must outlive the controller; the tests pass literals.
    const char* m_required;
};

class WindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString bundle = makeTempDir(QStringLiteral("Windows.app"));
        // The bundle path is set before the files are written; the interface files must sit under
        // Contents/Resources/Interface of this bundle.
        Bundle::setMainBundlePath(bundle);
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/Interface"));
        writeFile(bundle + QStringLiteral("/Contents/Resources/Interface/TestWindow.ui"), WindowFile);
        // Cut-off XML, so this file is found but cannot be parsed.
        writeFile(bundle + QStringLiteral("/Contents/Resources/Interface/Broken.ui"), "<ui><widget");
        // The factory marks each label it builds, so the test can tell that the registered factory
        // made customLabel and not a plain QLabel.
        InterfaceLoader::registerWidgetClass(QStringLiteral("MarkedLabel"), [](QWidget* parent) {
            auto* label = new QLabel(parent);
            label->setProperty("marked", true);
            return label;
        });
    }
};

TEST_F(WindowControllerTest, LoadsOnceWithOutletsAndCustomClasses)
{
    NeedsButton controller(QStringLiteral("TestWindow"), "renameButton");
    // Nothing loads until window() is first called.
    EXPECT_FALSE(controller.isWindowLoaded());
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    // A second window() call returns the same widget, and loads stays at 1, so windowDidLoad ran
    // only once.
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(controller.loads, 1);
    EXPECT_EQ(controller.outlet<QPushButton>("renameButton")->text(), QStringLiteral("Rename"));
    auto* custom = controller.outlet<QLabel>("customLabel");
    ASSERT_NE(custom, nullptr);
    EXPECT_TRUE(custom->property("marked").toBool());
    // The lookup works from a child widget, not only from the top-level window.
    EXPECT_EQ(WindowController::controllerForWindow(custom), &controller);
    // A widget of another class is no outlet.
    EXPECT_EQ(controller.outlet<QPushButton>("nameTextField"), nullptr);
}

TEST_F(WindowControllerTest, MissingFilesAndOutletsFailTheLoad)
{
    struct Case {
        const char* interface;
        const char* required;
    } cases[] = {{"NoSuchWindow", "renameButton"}, {"Broken", "renameButton"}, {"TestWindow", "cancelButton"}};
    for (const Case& c : cases) {
        NeedsButton controller(QString::fromLatin1(c.interface), c.required);
        Error error;
        EXPECT_FALSE(controller.loadWindow(&error)) << c.interface;
        EXPECT_FALSE(error.isNull()) << c.interface;
        // After a failed load, window() gives null instead of retrying into a half-built window.
        EXPECT_EQ(controller.window(), nullptr) << c.interface;
    }
}

TEST_F(WindowControllerTest, SheetCompletesOnlyWhileItsWindowStands)
{
    // A raw top-level widget, deleted by hand further down so the test can watch what happens to
    // its sheet.
    auto* window = new QWidget;
    int completions = 0;
    int lastResult = -1;
    auto* first = new QDialog;
    // The completion receives the dialog's result code.
    ASSERT_TRUE(Sheet::begin(window, first, [&](int result) { ++completions; lastResult = result; }));
    EXPECT_EQ(Sheet::attachedSheet(window), first);
    // One sheet per window.
    EXPECT_FALSE(Sheet::begin(window, new QDialog, [&](int) { ++completions; }));
    // Cancelling runs the completion once with Rejected and detaches the sheet, so a new sheet can
    // begin afterwards.
    Sheet::cancel(window);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(lastResult, int(QDialog::Rejected));
    EXPECT_EQ(Sheet::attachedSheet(window), nullptr);

    auto* second = new QDialog;
    ASSERT_TRUE(Sheet::begin(window, second, [&](int) { ++completions; }));
    delete window;  // takes the sheet with it; no completion for a window that is gone
    // The count is still the 1 from the cancel, so the second sheet's handler never ran.
    EXPECT_EQ(completions, 1);
}

}  // namespace
