/*
 * Tests the shared main menu and how its items are routed. SetUp puts a MenuWindow form into a
 * fresh bundle, builds a File menu of tagged items with a submenu, and makes a Delegate the
 * application responder. The Controller and the Delegate both answer through an Answers. An action
 * it does not own makes an Answers have no opinion, so it passes on. The tests check lookup by tag
 * and by action name, and that each window gets a bar with the same items. They also check that
 * the active window's controller is asked before the delegate, both when validating and when
 * performing.
 */
#include "platform/gui/MainMenu.h"
#include "platform/gui/MenuActionRouter.h"
#include "platform/gui/MenuResponder.h"
#include "platform/gui/WindowController.h"

#include "platform/apps/Bundle.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// A form with one label; SetUp writes it where WindowController looks it up by the class name
// MenuWindow.
const QByteArray WindowFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>MenuWindow</class>
 <widget class="QWidget" name="MenuWindow">
  <layout class="QVBoxLayout" name="layout"><item><widget class="QLabel" name="label"/></item></layout>
 </widget>
</ui>
)";

// Answers for the actions it is given, recording what it performed.
struct Answers {
    QSet<QString> performs;
    QSet<QString> enabled;
    QStringList performed;

    // Returns false for an action it does not own so the caller can pass it on; only owned actions
    // are recorded.
    bool perform(const QString& action)
    {
        if (!performs.contains(action))
            return false;
        performed << action;
        return true;
    }
    // nullopt means no opinion and lets the next responder decide; an owned action that is not in
    // `enabled` gives false, which disables the item.
    std::optional<bool> validate(QAction* item) const
    {
        const QString action = MainMenu::actionName(item);
        if (!performs.contains(action))
            return std::nullopt;
        return enabled.contains(action);
    }
};

class Controller : public WindowController {
public:
    Controller() : WindowController(QStringLiteral("MenuWindow")) {}
    Answers answers;
    // Actions the test does not own fall through to WindowController, which is how performClose:
    // reaches the window.
    bool performAction(const QString& a, QAction* s) override { return answers.perform(a) || WindowController::performAction(a, s); }
    std::optional<bool> validateMenuItem(QAction* item) override
    {
        // An owned answer, even false, is returned as it is, so the base controller cannot
        // overturn the window's "no".
        if (auto v = answers.validate(item))
            return v;
        return WindowController::validateMenuItem(item);
    }
};

class Delegate : public MenuResponder {
public:
    Answers answers;
    bool performAction(const QString& a, QAction*) override { return answers.perform(a); }
    std::optional<bool> validateMenuItem(QAction* item) override { return answers.validate(item); }
};

class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new bundle directory, so the form is found under
        // Contents/Resources/Interface of that test alone.
        const QString bundle = makeTempDir(QStringLiteral("Menus.app"));
        Bundle::setMainBundlePath(bundle);
        writeFile(bundle + "/Contents/Resources/Interface/MenuWindow.ui", WindowFile);
        MainMenu& menu = MainMenu::shared();
        // The menu is a process-wide singleton; clearing it first drops items any earlier test
        // left.
        menu.clear();
        // The trailing numbers are the tags that itemWithTag looks up.
        file = menu.addMenu("File", 10);
        both = menu.addItem(file, "Both", "both:", QKeySequence(Qt::CTRL | Qt::Key_B), 11);
        appOnly = menu.addItem(file, "App", "app:", {}, 12);
        nobody = menu.addItem(file, "Nobody", "nobody:", {}, 13);
        QMenu* sub = menu.addSubmenu(file, "More", 14);
        close = menu.addItem(sub, "Close", "performClose:", {}, 15);
        MenuActionRouter::shared().setApplicationResponder(&delegate);
    }
    void TearDown() override
    {
        // Unset first so the shared router is not left with the address of a delegate destroyed
        // with the fixture.
        MenuActionRouter::shared().setApplicationResponder(nullptr);
        MainMenu::shared().clear();
    }

    QMenu* file = nullptr;
    QAction *both = nullptr, *appOnly = nullptr, *nobody = nullptr, *close = nullptr;
    Delegate delegate;
};

TEST_F(MainMenuTest, ItemsAreFoundByTagAndAction)
{
    EXPECT_EQ(MainMenu::shared().itemWithTag(10), file->menuAction());
    EXPECT_EQ(MainMenu::shared().itemWithTag(15), close);
    EXPECT_EQ(MainMenu::shared().itemWithAction("app:"), appOnly);
    // An unknown tag gives nullptr.
    EXPECT_EQ(MainMenu::shared().itemWithTag(99), nullptr);
}

TEST_F(MainMenuTest, ActiveWindowAnswersFirstThenTheDelegate)
{
    delegate.answers.performs = {"both:", "app:"};
    delegate.answers.enabled = {"both:", "app:"};
    Controller controller;
    // The controller owns both: but leaves it disabled, and does not own app:, which therefore
    // still goes to the delegate.
    controller.answers.performs = {"both:"};
    controller.answers.enabled = {};
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    // Every window that shows the menu gets a bar of the same items.
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->actions().value(0), file->menuAction());

    // Without an active window the delegate answers.
    MenuActionRouter::shared().validateMenu(file);
    EXPECT_TRUE(both->isEnabled());
    EXPECT_FALSE(nobody->isEnabled());
    // Neither Answers owns performClose:, and without an active window no controller can take it.
    EXPECT_FALSE(close->isEnabled()); // nobody closes when there is no window
    both->trigger();
    EXPECT_EQ(delegate.answers.performed, QStringList{"both:"});

    controller.showWindow();
    QApplication::setActiveWindow(window);
    // Activation arrives through events, so the test waits up to 2000 ms for the controller to
    // become the active one.
    ASSERT_TRUE(waitUntil([&] { return WindowController::activeController() == &controller; }, 2000));
    // The window's "no" wins over the delegate's "yes", and opening the menu asks again.
    emit file->aboutToShow();
    EXPECT_FALSE(both->isEnabled());
    EXPECT_TRUE(appOnly->isEnabled());
    EXPECT_TRUE(close->isEnabled());
    controller.answers.enabled = {"both:"};
    // update() asks again without the menu being opened.
    MenuActionRouter::shared().update();
    EXPECT_TRUE(both->isEnabled());
    both->trigger();
    appOnly->trigger();
    EXPECT_EQ(controller.answers.performed, QStringList{"both:"});
    // app: passed the controller by to the delegate; the delegate's first both: dates from before
    // a window was active.
    EXPECT_EQ(delegate.answers.performed, (QStringList{"both:", "app:"}));
    // A disabled item does nothing even when its key equivalent reaches it.
    controller.answers.enabled = {};
    // No update() runs after the answer changes, so the item is still enabled as a QAction; the
    // controller's answer must be consulted when it is triggered.
    both->trigger();
    EXPECT_EQ(controller.answers.performed, QStringList{"both:"});

    // performClose: goes through Controller to the base WindowController; the window may hide
    // later, hence the wait.
    close->trigger();
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }, 2000));
}

} // namespace
