// The application delegate's commands, as the menu bar, Apple events and "ovtw:" URLs run them.
#include "app/AppDelegate.h"

#include "app/log/OVTWLogWindowController.h"
#include "core/DefaultPreferenceValues.h"
#include "core/OVTWUpdateManager.h"
#include "platform/apps/Bundle.h"
#include "platform/apps/OpenerProcess.h"
#include "platform/base/Log.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// The preferences domain the delegate's defaults use; SetUp deletes its file before each test.
const QString Domain = QStringLiteral("com.obrenvale.Tallywick");

class AppCommandsTest : public ::testing::Test {
protected:
    // Deleting the domain file and resetting the cache makes each test start with nothing stored.
    // PATH is narrowed to the stubs folder so that xdg-open resolves to the stub; TearDown puts
    // the old PATH back.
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
    // No file manager answers on this bus: the log's folder is opened instead, by what opens folders.
    const QString logFolder = QFileInfo(OVTWLogWindowController::logFilePath()).absolutePath();
    QDir().mkpath(logFolder);
    // This entry declares that it opens folders (inode/directory), which makes the folder fallback
    // go ahead and call the stub.
    const QString opener = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/org.example.Opener.desktop");
    ASSERT_TRUE(writeFile(opener, "[Desktop Entry]\nType=Application\nExec=true %u\nMimeType=inode/directory;\n"));
    // Reveal creates the log window controller but must not load its window.
    delegate.revealLogInFinderAction();
    ASSERT_NE(delegate.logWindowController(), nullptr);
    EXPECT_FALSE(delegate.logWindowController()->isWindowLoaded());
    // The stub's shell makes the file before it writes the line: wait for the whole line.
    EXPECT_TRUE(waitUntil([&] { return readFile(record).endsWith('\n'); }));
    EXPECT_EQ(QString::fromUtf8(readFile(record)).trimmed(), logFolder);
    QFile::remove(opener);

    // The log command then shows that controller's window; closing it drops the controller.
    OVTWLogWindowController* first = delegate.logWindowController();
    // The log command reuses the controller Reveal created rather than making a second one.
    delegate.logWindowAction();
    EXPECT_EQ(delegate.logWindowController(), first);
    ASSERT_TRUE(first->isWindowLoaded());
    EXPECT_TRUE(first->window()->isVisible());
    // Closing the window clears the delegate's pointer, so the next log command makes a new
    // controller.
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
    // Closing only hides the window. The next Preferences command shows the same controller again
    // instead of making a new one.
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

    // The runner replaces the confirmation dialog and returns the button that was pressed, here
    // Cancel. The stored format must survive.
    delegate.setResetQuestionRunner([] { return 1001; });  // Cancel
    delegate.resetPreferences();
    EXPECT_EQ(defaults.stringForKey(DefaultsKey::autoRenameFormat), QStringLiteral("Shot"));

    delegate.resetAutoRenameCounter();
    // The cache is dropped so that the check reads the counter from the file on disk, not from
    // memory.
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
    // Asking for an update check before the updater exists must not be lost. Once
    // setupSoftwareUpdate creates the updater, the check is already running.
    delegate.checkForUpdates();
    delegate.setupSoftwareUpdate();
    ASSERT_TRUE(delegate.updateManager() && delegate.updateManager()->softwareUpdater());
    EXPECT_TRUE(delegate.updateManager()->softwareUpdater()->updateInProgress());
    // Waits for the check to end before the delegate is destroyed.
    waitUntil([&] { return !delegate.updateManager()->softwareUpdater()->updateInProgress(); });
}

// Reveal and Help hand their address to the desktop; when nothing opens it, the log says so.
TEST_F(AppCommandsTest, RevealAndHelpThatNothingOpensAreLogged)
{
    QDir().mkpath(QFileInfo(OVTWLogWindowController::logFilePath()).absolutePath());
    const QByteArray savedBrowser = qgetenv("BROWSER");
    // BROWSER is cleared for the test and restored at the end, so the installed handler entry
    // alone decides whether anything opens the help address.
    qunsetenv("BROWSER");
    const QString handler = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/org.example.Opener.desktop");
    auto log = std::make_shared<RecordingLogger>();
    Log::addLogger(log);
    AppDelegate delegate(defaults);
    const std::function<void()> reveal = [&] { delegate.revealLogInFinderAction(); };
    const std::function<void()> revealButton = [&] {
        delegate.logWindowAction();
        delegate.logWindowController()->revealButton()->click();
        delegate.logWindowController()->close();
    };
    const std::function<void()> help = [&] { delegate.helpAction(); };
    const QString notRevealed = QStringLiteral("Was not able to reveal the log file ") + OVTWLogWindowController::logFilePath();
    const QString noHelp = QStringLiteral("Was not able to open the help page http://tallywick.invalid/support/: ");

    // command refers to the std::function objects above, which outlive the array.
    struct Case {
        const char* name;
        const std::function<void()>& command;
        // An empty handled type means the handler entry is deleted, so nothing claims the address.
        QByteArray handledType;  // what the installed entry opens; empty: none
        QByteArray opener;
        QString logged;          // empty: no failure
        QString reason;
    };
    const Case cases[] = {
        {"reveal, nothing opens folders", reveal, "", "exit 0", notRevealed, QStringLiteral("No application opens")},
        {"reveal, the opener fails", reveal, "inode/directory", "exit 3", notRevealed, QStringLiteral("(status 3)")},
        {"the log window's button, the opener fails", revealButton, "inode/directory", "exit 3", notRevealed, QStringLiteral("(status 3)")},
        {"reveal, opened", reveal, "inode/directory", "exit 0", {}, {}},
        {"help, no browser", help, "", "exit 0", noHelp, QStringLiteral("No application opens “http://tallywick.invalid/support/”")},
        {"help, the opener fails", help, "x-scheme-handler/http", "exit 4", noHelp, QStringLiteral("(status 4)")},
        {"help, opened", help, "x-scheme-handler/http", "exit 0", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        // Writes or removes the handler entry, which sets whether an application claims the folder
        // or the http address.
        if (c.handledType.isEmpty())
            QFile::remove(handler);
        else
            ASSERT_TRUE(writeFile(handler, "[Desktop Entry]\nType=Application\nExec=true %u\nMimeType=" + c.handledType + ";\n"));
        // The stub opener now only exits with the row's status, so that status must show up in the
        // logged reason.
        ASSERT_TRUE(writeFile(stubs + QStringLiteral("/xdg-open"), "#!/bin/sh\n" + c.opener + "\n"));
        c.command();
        // The opener runs in the background; failures are logged only after every opener process
        // has ended, which may take up to 15 seconds.
        ASSERT_TRUE(waitUntil([] { return OpenerProcess::runningCount() == 0; }, 15000));
        const QStringList lines = log->texts().filter(QStringLiteral("Was not able"));
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << qPrintable(lines.join('\n'));
            continue;
        }
        // A failing row must log exactly one line, starting with the command's message and naming
        // the reason.
        ASSERT_EQ(lines.size(), 1) << qPrintable(log->texts().join('\n'));
        EXPECT_TRUE(lines.first().startsWith(c.logged)) << qPrintable(lines.first());
        EXPECT_TRUE(lines.first().contains(c.reason)) << qPrintable(lines.first());
    }
    Log::removeLogger(log);
    QFile::remove(handler);
    qputenv("BROWSER", savedBrowser);
}

}  // namespace
