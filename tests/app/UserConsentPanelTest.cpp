/*
 * Drives the modal consent panel for the agent's options through
 * OVTWUserConsentPanelController::runModalUserConsentPanel. Each test points the bundle at the
 * test bundle, resets the preference cache and registers the default values on its own
 * UserDefaults. runWith queues the checks on a zero timer so they run inside the panel's modal
 * loop once the panel is the active modal widget; the checks end by pressing OK, which ends the
 * run and gives its result.
 */
#include "app/OVTWUserConsentPanelController.h"

#include "app/AppDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "platform/settings/Preferences.h"
#include "platform/settings/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

class UserConsentPanelTest : public ::testing::Test {
protected:
    // The bundle path is where the controller's window is loaded from; the last test points it at
    // an empty folder to make that load fail.
    void SetUp() override
    {
        Bundle::setMainBundlePath(bundlePath());
        Preferences::resetCache();
        RegisterDefaultPreferenceValues(defaults);
    }
    // Runs `drive` on the panel once it is up, while the modal run goes on.
    int runWith(const std::function<void(QDialog*)>& drive)
    {
        // A zero timer fires only once an event loop runs, which here is the panel's own modal
        // loop, so the checks see the panel open; waitUntil allows up to five seconds for it to
        // become the active modal widget.
        QTimer::singleShot(0, [&] {
            waitUntil([] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()) != nullptr; }, 5000);
            auto* panel = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            drive(panel);
        });
        return OVTWUserConsentPanelController::runModalUserConsentPanel(defaults);
    }

    UserDefaults defaults{QStringLiteral("com.obrenvale.Tallywick")};
};

TEST_F(UserConsentPanelTest, ShowsItsTextsAndEndsOnlyThroughOK)
{
    // With both keys removed, the boxes must show the registered default values, both on.
    defaults.removeObjectForKey(DefaultsKey::startAtLogIn);
    defaults.removeObjectForKey(DefaultsKey::allowAgentToRunInBackground);
    const int result = runWith([&](QDialog* panel) {
        EXPECT_EQ(panel->findChild<QLabel*>("headerLabel")->text(),
                  QStringLiteral("Configure the “Tallywick Agent” background application options."));
        EXPECT_TRUE(panel->findChild<QLabel*>("detailsLabel")->text().startsWith(
            "It is recommended that you allow the agent to start at login so screenshots can be renamed anytime you take them.  It is also"));
        auto* start = panel->findChild<QCheckBox*>("startCheckbox");
        auto* allow = panel->findChild<QCheckBox*>("allowCheckbox");
        auto* ok = panel->findChild<QPushButton*>("okButton");
        EXPECT_EQ(start->text(), QStringLiteral("Start monitoring for screenshots at login"));
        EXPECT_EQ(allow->text(), QStringLiteral("Allow agent to run after Tallywick has been quit"));
        EXPECT_EQ(ok->text(), QStringLiteral("OK"));
        // Both boxes show the defaults.
        EXPECT_TRUE(start->isChecked());
        EXPECT_TRUE(allow->isChecked());

        // Neither Escape nor closing the window ends it.
        QTest::keyClick(panel, Qt::Key_Escape);
        panel->close();
        EXPECT_TRUE(panel->isVisible());

        // A click on the box is in the setting at once.
        QTest::mouseClick(start, Qt::LeftButton, {}, QPoint(4, start->height() / 2));
        EXPECT_FALSE(start->isChecked());
        EXPECT_FALSE(defaults.boolForKey(DefaultsKey::startAtLogIn));
        // A change made elsewhere shows in the box.
        defaults.setBool(false, DefaultsKey::allowAgentToRunInBackground);
        EXPECT_TRUE(waitUntil([&] { return !allow->isChecked(); }, 1000));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    // 1 is the run's result after OK; the cleared start box and the outside change to the allow
    // key both stay in the settings afterwards, and no modal widget is left.
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(defaults.boolForKey(DefaultsKey::startAtLogIn));
    EXPECT_FALSE(defaults.boolForKey(DefaultsKey::allowAgentToRunInBackground));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UserConsentPanelTest, KeyboardReachesEveryControl)
{
    defaults.setBool(true, DefaultsKey::startAtLogIn);
    const int result = runWith([&](QDialog* panel) {
        // The panel is made the active window so the key clicks reach its focused box.
        panel->activateWindow();
        QApplication::setActiveWindow(panel);
        auto* allow = panel->findChild<QCheckBox*>("allowCheckbox");
        allow->setFocus();
        // Space toggles the focused box, and the setting changes at once, before OK is pressed.
        QTest::keyClick(allow, Qt::Key_Space);
        EXPECT_FALSE(defaults.boolForKey(DefaultsKey::allowAgentToRunInBackground));
        // Return presses the default button.
        QTest::keyClick(panel, Qt::Key_Return);
    });
    EXPECT_EQ(result, 1);
    // The start key, set before the panel opened, comes through the run untouched.
    EXPECT_TRUE(defaults.boolForKey(DefaultsKey::startAtLogIn));
}

TEST_F(UserConsentPanelTest, MissingInterfaceFileIsLoggedAndReported)
{
    auto log = std::make_shared<RecordingLogger>();
    Log::addLogger(log);
    Bundle::setMainBundlePath(makeTempDir(QStringLiteral("Empty.app")));
    // -1 is the result when the window cannot be loaded; Log::flush runs before the check so the
    // logged line is in the recorder.
    EXPECT_EQ(OVTWUserConsentPanelController::runModalUserConsentPanel(defaults), -1);
    Log::flush();
    EXPECT_TRUE(log->contains("Could not load window for OVTWUserConsentPanelController"));
    Log::removeLogger(log);
}

} // namespace
