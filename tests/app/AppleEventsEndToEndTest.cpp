// Apple events and "ovtw:" URLs reaching the built main application over the session bus, as
// the agent's menu and the desktop's URL handler send them.
#include "platform/apps/Application.h"
#include "platform/settings/Preferences.h"
#include "support/AppProcess.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// The main application's bus name, which launch waits for. SetUp also writes its settings under
// this name as the preferences domain.
const QString AppId = QStringLiteral("com.obrenvale.Tallywick");
// The agent's bus name. TearDown waits for it to go away so that no agent outlives the test.
const QString AgentId = QStringLiteral("com.obrenvale.TallywickAgent");

QString appExecutable()
{
    return bundlePath() + QStringLiteral("/Contents/MacOS/Tallywick");
}

class AppleEventsEndToEndTest : public ::testing::Test {
protected:
    // Skips the test instead of failing it when there is no X display to map windows on or no
    // xdotool.
    void SetUp() override
    {
        display = qEnvironmentVariable("TW_TEST_DISPLAY");
        if (display.isEmpty())
            GTEST_SKIP() << "TW_TEST_DISPLAY is not set: no X server for the main application's windows";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        // A user who has answered the first-run question and the desktop-entry offer; no agent
        // left running after the app, and an update feed that offers a newer version.
        const QString feed = makeTempDir(QStringLiteral("feed")) + QStringLiteral("/appcast.xml");
        // The feed sits in a fresh temporary directory. If writing it fails, the fatal assertion
        // stops SetUp, and gtest then skips the test body.
        ASSERT_TRUE(writeFile(feed, R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
<item><title>Version 99.0</title><description>&lt;p&gt;Faster renaming.&lt;/p&gt;</description>
<enclosure url="https://example.invalid/T.zip" sparkle:version="99.0" sparkle:shortVersionString="99.0"/></item>
</channel></rss>)"));
        Preferences::setAppValue(QStringLiteral("hasAskedToStartAtLogIn"), true, AppId);
        Preferences::setAppValue(QStringLiteral("startAtLogIn"), false, AppId);
        Preferences::setAppValue(QStringLiteral("allowAgentToRunInBackground"), false, AppId);
        Preferences::setAppValue(QStringLiteral("desktopEntryInstallDontAsk"), true, AppId);
        Preferences::setAppValue(QStringLiteral("SUFeedURL"), QUrl::fromLocalFile(feed).toString(), AppId);
        Preferences::setAppValue(QStringLiteral("SUSkippedVersion"), QVariant(), AppId);
        // Settings are flushed to storage before any launch, because the application is a separate
        // process that reads them from there.
        ASSERT_TRUE(Preferences::appSynchronize(AppId));
    }

    void TearDown() override
    {
        // Only a launched process is stopped. The bus Terminate call is tried first, and if the
        // process has not exited after 10 s it is killed.
        if (app.state() != QProcess::NotRunning) {
            call(QStringLiteral("Terminate"), {});
            if (!app.waitForFinished(10000)) {
                app.kill();
                app.waitForFinished(3000);
            }
        }
        // The result is ignored. The wait only gives the agent up to 10 s to release its name
        // before the next test starts.
        waitUntil([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(AgentId); }, 10000);
    }

    // True only if the process starts within 5 s and its bus name appears within 15 s. On false
    // the process may still be running, and TearDown stops it.
    bool launch(const QStringList& arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(appExecutable(), arguments);
        return app.waitForStarted(5000) && waitUntil([] {
                   return QDBusConnection::sessionBus().interface()->isServiceRegistered(AppId).value();
               }, 15000);
    }

    // Blocks for at most 5 s. An error reply or a timeout gives false, so callers can assert that
    // the application actually answered.
    bool call(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(AppId, TallywickApplicationPath, TallywickApplicationInterface, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }
    bool appleEvent(const char* eventClass, const char* eventID)
    {
        // The event class and ID go as two Latin-1 strings, for example "aevt" and "abou" for the
        // About event.
        return call(QStringLiteral("HandleAppleEvent"), {QString::fromLatin1(eventClass), QString::fromLatin1(eventID)});
    }
    // A second launch, as xdg-open starts the scheme's handler: it passes the URL on and exits.
    int secondLaunch(const QString& url)
    {
        // Runs a separate process and returns its exit code once it has finished or 15 s have
        // passed.
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        second.setProcessEnvironment(env);
        second.start(appExecutable(), {url});
        second.waitForFinished(15000);
        return second.exitCode();
    }
    // Counts the windows of the running application whose title is exactly name.
    int count(const QString& name) { return int(AppProcess::windowNames(app.processId()).count(name)); }
    bool waitForWindow(const QString& name, int n = 1)
    {
        // Waits for an exact count, so a duplicate window fails this check just as a missing one
        // does.
        return waitUntil([&] { return count(name) == n; }, 10000);
    }

    QString display;
    QProcess app;
};

// A plain launch would show the preferences window: these start with a link that names nothing.
const QString NoWindowLink = QStringLiteral("ovtw://nothing");

TEST_F(AppleEventsEndToEndTest, EventsOverTheBusAndURLsOfASecondLaunch)
{
    // The link argument keeps the startup from opening any window, so every window the test sees
    // comes from an event.
    ASSERT_TRUE(launch({NoWindowLink}));

    ASSERT_TRUE(appleEvent("aevt", "abou"));
    EXPECT_TRUE(waitForWindow(QStringLiteral("About Tallywick"))) << AppProcess::windowNames(app.processId()).join(',').toStdString();

    ASSERT_TRUE(appleEvent("aevt", "pref"));
    ASSERT_TRUE(waitForWindow(QStringLiteral("General"))) << AppProcess::windowNames(app.processId()).join(',').toStdString();
    // The same window again, not a second one.
    ASSERT_TRUE(appleEvent("aevt", "pref"));
    // A predicate that never holds makes this a plain 500 ms pause, giving the repeated event time
    // to open a duplicate if it would.
    waitUntil([] { return false; }, 500);
    // A window search that meets a window going away can come back empty: only a count that
    // stays wrong fails.
    EXPECT_TRUE(waitUntil([&] { return count(QStringLiteral("General")) == 1; }, 3000))
        << AppProcess::windowNames(app.processId()).join(',').toStdString();
}

TEST_F(AppleEventsEndToEndTest, URLsAreMatchedOnTheirRawText)
{
    ASSERT_TRUE(launch({NoWindowLink}));
    EXPECT_EQ(secondLaunch(QStringLiteral("OVTW://about")), 0);
    EXPECT_EQ(secondLaunch(QStringLiteral("ovtw://about/")), 0);
    // Pauses 800 ms so that a late window from either earlier link would be counted before
    // asserting there is none.
    waitUntil([] { return false; }, 800);
    EXPECT_EQ(count(QStringLiteral("About Tallywick")), 0);
    EXPECT_EQ(secondLaunch(QStringLiteral("ovtw://about")), 0);
    EXPECT_TRUE(waitForWindow(QStringLiteral("About Tallywick")));
    EXPECT_EQ(secondLaunch(QStringLiteral("ovtw://prefs")), 0);
    EXPECT_TRUE(waitForWindow(QStringLiteral("General")));
}

TEST_F(AppleEventsEndToEndTest, UpdateCheckAsTheLaunchEventRunsOnceTheUpdaterExistsAndShowsItsResult)
{
    // The launch-event argument is followed by the event code. The feed from SetUp offers 99.0, so
    // the window is expected to show a result.
    ASSERT_TRUE(launch({Application::launchAppleEventArgument(), QStringLiteral("OVTWUpdt")}));
    EXPECT_TRUE(waitForWindow(QStringLiteral("Software Update"))) << AppProcess::windowNames(app.processId()).join(',').toStdString();
}

}  // namespace
