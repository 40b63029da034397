// Automatic update checks with the built programs: the agent, on its own schedule, reads the
// update feed and hands a newer version to the main application, which shows it.
#include "core/DefaultPreferenceValues.h"
#include "core/TallywickNotifications.h"
#include "platform/apps/ApplicationLauncher.h"
#include "platform/bus/BusName.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/frameworks/SUHost.h"
#include "platform/settings/Preferences.h"
#include "support/AgentProcess.h"
#include "support/AppProcess.h"
#include "support/FeedServer.h"
#include "support/ImageFixtures.h"
#include "support/PipelineFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TricklingServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QDate>
#include <QProcess>
#include <QUrl>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw::test;

namespace {

const QString Domain = QStringLiteral("com.obrenvale.Tallywick");
const QString AgentName = QStringLiteral("com.obrenvale.TallywickAgent");


// Whether a check was made since the test set the last check two days back (dates are
// stored to the second).
bool checked()
{
    Preferences::resetCache();
    const QDateTime last = Preferences::copyAppValue(SUDefaultsKey::lastCheckTime, Domain).toDateTime();
    return last > QDateTime::currentDateTimeUtc().addDays(-1);
}

QString writeFeed(const char* version)
{
    const QString path = makeTempDir(QStringLiteral("feed")) + QStringLiteral("/appcast.xml");
    writeFile(path, QByteArray("<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:tw=\"http://example.invalid/update-feed\"><channel>"
                               "<item><title>Tallywick ") + version + "</title><enclosure url=\"http://127.0.0.1:9/T.zip\" tw:version=\""
                        + version + "\" tw:shortVersionString=\"" + version + "\"/></item></channel></rss>");
    return QUrl::fromLocalFile(path).toString();
}

class AutomaticUpdateCheckEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = AppProcess::unavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QFile::remove(Preferences::domainPath(Domain));
        QFile::remove(AgentProcess::logFilePath());
        Preferences::resetCache();
        shots = makeTempDir(QStringLiteral("shots"));
        Preferences::setAppValue(QStringLiteral("location"), shots, QStringLiteral("com.apple.screencapture"));
        Preferences::appSynchronize(QStringLiteral("com.apple.screencapture"));
        // A user who answered the first-run questions and lets the agent run alone.
        storeValue(DefaultsKey::hasAskedToStartAtLogIn, true);
        storeValue(DefaultsKey::startAtLogIn, false);
        storeValue(DefaultsKey::allowAgentToRunInBackground, true);
        storeValue(DefaultsKey::showMenuIcon, false);
        storeValue(QStringLiteral("desktopEntryInstallDontAsk"), true);
        // The last check is two days old: with the default interval of a day one is due.
        lastCheckBefore = QDateTime::currentDateTimeUtc().addDays(-2);
        storeValue(SUDefaultsKey::lastCheckTime, lastCheckBefore);
    }
    void TearDown() override
    {
        ApplicationLauncher::terminateRunningApplication(Domain);
        waitUntil([] { return !BusName::isOwned(Domain); }, 10000);
        agent.terminate();
        waitUntil([] { return !BusName::isOwned(AgentName); }, 5000);
    }
    void startAgent()
    {
        // On the X server, so the main application it starts maps its windows there.
        agent.useTestDisplay();
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    }
    static bool launchedApp() { return AgentProcess::logText().contains(QStringLiteral("Launching app to present update")); }

    AgentProcess agent;
    QDateTime lastCheckBefore;
    QString shots;
};

TEST_F(AutomaticUpdateCheckEndToEndTest, TheAgentAloneFindsANewerVersionAndTheMainApplicationShowsIt)
{
    storeValue(SUDefaultsKey::feedURL, writeFeed("99.0"));
    storeValue(SUDefaultsKey::enableAutomaticChecks, true);
    startAgent();
    ASSERT_TRUE(waitUntil([] { return launchedApp(); }, 20000)) << AgentProcess::logText().toStdString();
    EXPECT_TRUE(AgentProcess::logText().contains(QStringLiteral("[Agent][Info] Launching app to present update Tallywick 99.0")))
        << AgentProcess::logText().toStdString();
    EXPECT_TRUE(checked());

    // The main application, started with the check-for-updates event, presents the update.
    qint64 app = 0;
    ASSERT_TRUE(waitUntil([&] { return (app = BusName::ownerProcessId(Domain)) > 0; }, 15000)) << AgentProcess::logText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return AppProcess::windowNames(app).contains(QStringLiteral("Software Update")); }, 15000))
        << AppProcess::windowNames(app).join(',').toStdString() << AgentProcess::logText().toStdString();
}

TEST_F(AutomaticUpdateCheckEndToEndTest, NoNewerVersionOrChecksOffLaunchNothing)
{
    struct Case {
        const char* name;
        const char* feedVersion;
        bool automaticChecks;
    };
    const Case cases[] = {
        {"feed without a newer version", "0.1", true},
        {"automatic checks off", "99.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(AgentProcess::logFilePath());
        storeValue(SUDefaultsKey::lastCheckTime, lastCheckBefore);
        storeValue(SUDefaultsKey::feedURL, writeFeed(c.feedVersion));
        storeValue(SUDefaultsKey::enableAutomaticChecks, c.automaticChecks);
        startAgent();
        if (c.automaticChecks) {
            // The check happens; it finds nothing to hand over.
            ASSERT_TRUE(waitUntil([] { return checked(); }, 20000)) << AgentProcess::logText().toStdString();
            waitUntil([] { return launchedApp(); }, 2000);
        } else {
            // Well past the first check's time after launch: nothing is read at all.
            waitUntil([] { return false; }, 6000);
            EXPECT_FALSE(checked());
        }
        EXPECT_FALSE(launchedApp()) << AgentProcess::logText().toStdString();
        EXPECT_FALSE(BusName::isOwned(Domain));
        agent.terminate();
        waitUntil([] { return !BusName::isOwned(AgentName); }, 5000);
    }
}

// The main application's side is played here: its Updates pane turned automatic checks on
// and it told the agent that the settings changed.
TEST_F(AutomaticUpdateCheckEndToEndTest, TheAgentFollowsChecksTurnedOnInTheMainApplication)
{
    storeValue(SUDefaultsKey::feedURL, writeFeed("99.0"));
    storeValue(SUDefaultsKey::enableAutomaticChecks, false);
    startAgent();
    waitUntil([] { return false; }, 4000);
    ASSERT_FALSE(checked());

    ASSERT_TRUE(BusName::registerName(Domain));
    storeValue(SUDefaultsKey::enableAutomaticChecks, true);
    DistributedNotificationCenter::defaultCenter().postNotificationName(TallywickDefaultsChangedNotification);
    EXPECT_TRUE(waitUntil([] { return launchedApp(); }, 15000)) << AgentProcess::logText().toStdString();
    BusName::unregisterName(Domain);
}

// Checks that cannot finish, two programs due at once, a last check time ahead of the clock:
// the agent goes on filing screenshots meanwhile, and SIGTERM still ends it.
TEST_F(AutomaticUpdateCheckEndToEndTest, UpdateChecksLeaveTheAgentAtWork)
{
    enum class Feed { Fifo, TricklingServer, SharedWithAnotherProgram, LastCheckAhead };
    struct Case {
        const char* name;
        Feed feed;
    };
    const Case cases[] = {
        {"feed file that is a FIFO", Feed::Fifo},
        {"server that trickles", Feed::TricklingServer},
        {"another program due at the same time", Feed::SharedWithAnotherProgram},
        {"last check a year ahead", Feed::LastCheckAhead},
    };
    storeValue(SUDefaultsKey::enableAutomaticChecks, true);
    storeValue(DefaultsKey::showTallywickWindow, false);
    storeValue(DefaultsKey::autoRename, true);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(AgentProcess::logFilePath());
        const QString name = QStringLiteral("Case %1").arg(++n);
        storeValue(DefaultsKey::autoRenameFormat, name);
        storeValue(SUDefaultsKey::lastCheckTime, c.feed == Feed::LastCheckAhead ? QDateTime::currentDateTimeUtc().addDays(365) : lastCheckBefore);
        // A FIFO without a writer: whoever opens it to read waits for good.
        const QString fifo = makeTempDir(QStringLiteral("fifo")) + QStringLiteral("/appcast.xml");
        TricklingServer trickling;
        FeedServer served("200 OK", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel></channel></rss>");
        QProcess otherProgram;
        switch (c.feed) {
        case Feed::Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            storeValue(SUDefaultsKey::feedURL, QUrl::fromLocalFile(fifo).toString());
            break;
        case Feed::TricklingServer:
            storeValue(SUDefaultsKey::feedURL, trickling.url());
            break;
        case Feed::SharedWithAnotherProgram:
            storeValue(SUDefaultsKey::feedURL, served.url());
            // The main application's updater, on the same bundle and settings.
            otherProgram.start(programPath(QStringLiteral("UpdateChecker")), {bundlePath()});
            ASSERT_TRUE(otherProgram.waitForStarted());
            break;
        case Feed::LastCheckAhead:
            storeValue(SUDefaultsKey::feedURL, writeFeed("0.1"));
            break;
        }
        startAgent();
        ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();
        // Well into the check (or past the time it would have been).
        switch (c.feed) {
        case Feed::TricklingServer:
            ASSERT_TRUE(waitUntil([&] { return trickling.connections() > 0; }, 15000)) << AgentProcess::logText().toStdString();
            break;
        case Feed::SharedWithAnotherProgram:
            ASSERT_TRUE(waitUntil([&] { return !served.requests.isEmpty(); }, 15000)) << AgentProcess::logText().toStdString();
            waitUntil([] { return false; }, 2000);
            EXPECT_EQ(served.requests.size(), 1) << "only one of the two reads the feed";
            break;
        default:
            waitUntil([] { return false; }, 5000);
            break;
        }
        if (c.feed == Feed::LastCheckAhead) {
            // Counted as a check made now.
            Preferences::resetCache();
            EXPECT_LE(Preferences::copyAppValue(SUDefaultsKey::lastCheckTime, Domain).toDateTime(), QDateTime::currentDateTimeUtc());
        }

        const QString screenshot = QStringLiteral("Screenshot %1 at 10.15.%2.png").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))).arg(10 + n);
        ASSERT_FALSE(placeScreenshot(shots, screenshot, tw::fixtures::encodeImage(tw::fixtures::quadrantsImage(QSize(24, 16)), "png")).isEmpty());
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(shots + QLatin1Char('/') + name + QStringLiteral(".png")); }, 15000))
            << QDir(shots).entryList().join(QStringLiteral(", ")).toStdString() << "\n" << AgentProcess::logText().toStdString();
        if (c.feed == Feed::Fifo) {
            // Opens only while a reader waits in it; lets that reader go.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            EXPECT_LT(writer, 0) << "the agent waits in the FIFO";
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_EQ(agent.terminate(), 0) << AgentProcess::logText().toStdString();
        waitUntil([] { return !BusName::isOwned(AgentName); }, 5000);
        if (otherProgram.state() != QProcess::NotRunning) {
            otherProgram.terminate();
            otherProgram.waitForFinished(5000);
        }
    }
}

} // namespace
