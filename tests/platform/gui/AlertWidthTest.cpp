// Alerts on the real X server under its window manager: a message box sizes itself from its
// texts, and the manager's title bar cut a longer title ("Rese…nces?", 188 pixels wide).
#include "platform/gui/Alert.h"
#include "platform/gui/AlertWidth.h"
#include "platform/gui/SoftwareUpdateAlerts.h"
#include "platform/gui/Sheet.h"
#include "support/TestEnvironment.h"
#include "support/XServerChild.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace tw::test;

namespace {

const char* const ChildVariable = "TW_ALERT_WIDTH_CHILD";

// What a title bar takes besides its text, as openbox draws it by default: the window icon,
// iconify, maximize and close, each about 20 pixels with its padding.
constexpr int TitleBarButtons = 100;

int boldTitleWidth(const QString& title)
{
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title);
}

TEST(AlertWidthTest, AnAlertIsWideEnoughForItsTitle)
{
    if (!isXServerChild(ChildVariable)) {
        if (qEnvironmentVariableIsEmpty("TW_TEST_DISPLAY"))
            GTEST_SKIP() << "no X server for real windows (TW_TEST_DISPLAY is not set)";
        runCurrentTestOnXServer(ChildVariable);
        return;
    }
    QApplication::setApplicationName(QStringLiteral("Tallywick"));
    QMainWindow window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SoftwareUpdateAlerts updates;

    // Each shows its alert and gives it back; the texts are the programs' own.
    const struct {
        const char* what;
        QString title;
        std::function<QMessageBox*()> show;
    } cases[] = {
        {"reset question", QStringLiteral("Reset Preferences?"),
         [] {
             auto* box = new QMessageBox;
             box->setAttribute(Qt::WA_DeleteOnClose);
             box->setWindowTitle(QStringLiteral("Reset Preferences?"));
             AlertWidth::keep(box);
             box->setText(QStringLiteral("Reset Preferences?"));
             box->setInformativeText(QStringLiteral("Resetting the preferences to their default values can help with troubleshooting."));
             box->addButton(QStringLiteral("Reset"), QMessageBox::AcceptRole);
             box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
             box->show();
             return box;
         }},
        {"up to date", QStringLiteral("Software Update"),
         [&updates] {
             updates.showUpdateNotFound({QStringLiteral("Tallywick"), QStringLiteral("1.0")});
             return updates.currentAlert();
         }},
        {"sheet with a long title", QStringLiteral("The Screenshot Could Not Be Moved to Its Folder"),
         [&window] {
             QMessageBox* alert = Alert::make(QStringLiteral("Not moved."), {}, {QStringLiteral("OK")});
             alert->setWindowTitle(QStringLiteral("The Screenshot Could Not Be Moved to Its Folder"));
             Alert::beginSheet(&window, alert);
             return alert;
         }},
        {"sheet without a title: the application's name", QStringLiteral("Tallywick"),
         [&window] {
             QMessageBox* alert = Alert::make(QStringLiteral("OK?"), {}, {QStringLiteral("OK")});
             Alert::beginSheet(&window, alert);
             return alert;
         }},
    };
    for (const auto& c : cases) {
        QPointer<QMessageBox> alert = c.show();
        ASSERT_TRUE(alert) << c.what;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(alert)) << c.what;
        QTest::qWait(200);  // the window manager frames it
        ASSERT_TRUE(alert) << c.what << ": closed meanwhile by another program's keys";
        EXPECT_EQ(AlertWidth::shownTitle(alert), c.title) << c.what;
        EXPECT_GE(alert->width(), boldTitleWidth(c.title) + TitleBarButtons)
            << c.what << ": " << alert->width() << " pixels for " << boldTitleWidth(c.title);
        // The texts still lay out within that width.
        EXPECT_GE(alert->height(), alert->layout()->totalHeightForWidth(alert->width())) << c.what;
        if (Sheet::attachedSheet(&window))
            Sheet::cancel(&window);
        else
            alert->close();
        EXPECT_TRUE(waitUntil([&] { return !alert || !alert->isVisible(); }, 10000)) << c.what;
    }
}

} // namespace
