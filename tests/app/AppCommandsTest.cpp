// The application delegate's commands, as the menu bar, Apple events and "ovtw:" URLs run them.
#include "app/AppDelegate.h"

#include "app/log/OVTWLogWindowController.h"
#include "core/DefaultPreferenceValues.h"
#include "core/OVTWUpdateManager.h"
#include "platform/apps/Bundle.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

const QString Domain = QStringLiteral("com.obrenvale.Tallywick");

class AppCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bundle::setMainBundlePath(bundlePath());
        QFile::remove(Preferences::domainPath(Domain));
        Preferences::resetCache();
        savedPath = qgetenv("PATH");
        stubs = makeTempDir(QStringLiteral("stubs"));
        record = stubs + QStringLiteral("/opened.txt");
        // The folder fallback of Reveal runs the desktop's opener; here a stub that records it.
        writeFile(stubs + QStringLiteral("/xdg-open"),
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\n");
        QFile::setPermissions(stubs + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", stubs.toUtf8());
    }
    void TearDown() override { qputenv("PATH", savedPath); }

    UserDefaults defaults{Domain};
    QByteArray savedPath;
    QString stubs, record;
};

TEST_F(AppCommandsTest, RevealBeforeTheLogWindowMakesItsControllerWithoutShowingIt)
{
    AppDelegate delegate(defaults);
    ASSERT_EQ(delegate.logWindowController(), nullptr);
    delegate.revealLogInFinderAction();
    ASSERT_NE(delegate.logWindowController(), nullptr);
    EXPECT_FALSE(delegate.logWindowController()->isWindowLoaded());
    // No file manager answers on this bus: the log's folder is opened instead.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(record); }));
    EXPECT_EQ(QString::fromUtf8(readFile(record)).trimmed(), QFileInfo(OVTWLogWindowController::logFilePath()).absolutePath());

    // The log command then shows that controller's window; closing it drops the controller.
    OVTWLogWindowController* first = delegate.logWindowController();
    delegate.logWindowAction();
    EXPECT_EQ(delegate.logWindowController(), first);
    ASSERT_TRUE(first->isWindowLoaded());
    EXPECT_TRUE(first->window()->isVisible());
    first->close();
    EXPECT_EQ(delegate.logWindowController(), nullptr);
    delegate.logWindowAction();
    EXPECT_NE(delegate.logWindowController(), nullptr);
    delegate.logWindowController()->close();
}

TEST_F(AppCommandsTest, PreferencesWindowIsMadeOnceAndShownAgain)
{
    AppDelegate delegate(defaults);
    delegate.preferences();
    WindowController* first = delegate.preferencesWindowController();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->window());
    first->close();
    delegate.preferences();
    EXPECT_EQ(delegate.preferencesWindowController(), first);
    EXPECT_TRUE(first->window()->isVisible());
    first->close();
}

TEST_F(AppCommandsTest, ResetAsksFirstAndCounterResetIsOnDisk)
{
    AppDelegate delegate(defaults);
    defaults.setObject(QStringLiteral("Shot"), DefaultsKey::autoRenameFormat);
    defaults.setInteger(7, DefaultsKey::autoRenameCount);
    defaults.synchronize();

    delegate.setResetQuestionRunner([] { return 1001; });  // Cancel
    delegate.resetPreferences();
    EXPECT_EQ(defaults.stringForKey(DefaultsKey::autoRenameFormat), QStringLiteral("Shot"));

    delegate.resetAutoRenameCounter();
    Preferences::resetCache();
    EXPECT_EQ(Preferences::copyAppValue(DefaultsKey::autoRenameCount, Domain), QVariant(qlonglong(0)));

    delegate.setResetQuestionRunner([] { return 1000; });  // Reset
    delegate.resetPreferences();
    EXPECT_TRUE(defaults.stringForKey(DefaultsKey::autoRenameFormat).isEmpty());
}

TEST_F(AppCommandsTest, UpdateCheckAskedForBeforeTheUpdaterRunsOnceItExists)
{
    AppDelegate delegate(defaults);
    ASSERT_EQ(delegate.updateManager(), nullptr);
    delegate.checkForUpdates();
    delegate.setupSoftwareUpdate();
    ASSERT_TRUE(delegate.updateManager() && delegate.updateManager()->softwareUpdater());
    EXPECT_TRUE(delegate.updateManager()->softwareUpdater()->updateInProgress());
    waitUntil([&] { return !delegate.updateManager()->softwareUpdater()->updateInProgress(); });
}

}  // namespace
