// The built main application with the built agent, as a user meets them: the first-run
// panel driven by real key presses on the X server, the login item, the agent it starts and
// quits, and its log lines in the shared log file.
#include "app/AppDelegate.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/bus/BusName.h"
#include "platform/settings/Preferences.h"
#include "support/AgentProcess.h"
#include "support/AppProcess.h"
#include "support/PipelineFixtures.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace tw::test;

namespace {

const QString Domain = QStringLiteral("com.obrenvale.Tallywick");
const QString AgentName = QStringLiteral("com.obrenvale.TallywickAgent");


QVariant stored(const QString& key)
{
    Preferences::resetCache();
    return Preferences::copyAppValue(key, Domain);
}

QString autostart()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart";
}

QStringList autostartEntries()
{
    return QDir(autostart()).entryList({"*.desktop"}, QDir::Files);
}

class AppEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = AppProcess::unavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QFile::remove(Preferences::domainPath(Domain));
        QFile::remove(Preferences::domainPath("com.apple.screencapture"));
        QDir(autostart()).removeRecursively();
        QFile::remove(AgentProcess::logFilePath());
        Preferences::resetCache();
        shots = makeTempDir("shots");
        Preferences::setAppValue("location", shots, "com.apple.screencapture");
        Preferences::appSynchronize("com.apple.screencapture");
        // The desktop-entry offer is a question of its own; these tests answer the consent panel.
        storeValue("desktopEntryInstallDontAsk", true);
        storeValue(DefaultsKey::showMenuIcon, false);
    }
    void TearDown() override
    {
        // An agent the application started is ours to end.
        if (const qint64 pid = BusName::ownerProcessId(AgentName); pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        waitUntil([] { return !BusName::isOwned(AgentName); }, 5000);
    }
    QString shots;
};

TEST_F(AppEndToEndTest, FirstLaunchAsksThenActsOnTheAnswerAndQuitsTheAgent)
{
    AppProcess app;
    ASSERT_TRUE(app.start());
    const QString panel = app.waitForWindow();
    ASSERT_FALSE(panel.isEmpty()) << app.output().toStdString();
    // The question comes before anything listens: nobody may hand the program a screenshot yet.
    EXPECT_FALSE(BusName::isOwned(Domain));
    EXPECT_TRUE(autostartEntries().isEmpty());

    // Untick both boxes with the keyboard and press Return for OK.
    ASSERT_TRUE(app.sendKeys(panel, {"space", "Tab", "space", "Return"}));
    ASSERT_TRUE(app.waitUntilListening()) << app.output().toStdString();
    EXPECT_EQ(stored(DefaultsKey::hasAskedToStartAtLogIn), QVariant(true));
    EXPECT_EQ(stored(DefaultsKey::startAtLogIn), QVariant(false));
    EXPECT_EQ(stored(DefaultsKey::allowAgentToRunInBackground), QVariant(false));
    EXPECT_TRUE(autostartEntries().isEmpty());

    // The agent runs afterwards, started by the application.
    ASSERT_TRUE(waitUntil([] { return BusName::isOwned(AgentName); }, 15000)) << AgentProcess::logText().toStdString();
    ASSERT_TRUE(waitUntil([] { return AgentProcess::logText().contains("has finished launching"); }, 15000));

    // Quitting without background permission ends the agent, and no panel holds the quit.
    EXPECT_EQ(app.terminate(), 0) << app.output().toStdString();
    EXPECT_TRUE(waitUntil([] { return !BusName::isOwned(AgentName); }, 10000));
    const QString log = AgentProcess::logText();
    EXPECT_TRUE(log.contains("[  App][Info] Agent app has been terminated")) << log.toStdString();
    EXPECT_TRUE(log.contains("[Agent][Info] Tallywick Agent is terminating")) << log.toStdString();
    EXPECT_EQ(stored(DefaultsKey::firstRunVers2), QVariant(false));
}

TEST_F(AppEndToEndTest, AnsweringWithTheDefaultsAddsTheLoginItem)
{
    AppProcess app;
    ASSERT_TRUE(app.start());
    const QString panel = app.waitForWindow();
    ASSERT_FALSE(panel.isEmpty()) << app.output().toStdString();
    ASSERT_TRUE(app.sendKeys(panel, {"Return"}));
    ASSERT_TRUE(app.waitUntilListening()) << app.output().toStdString();
    ASSERT_EQ(autostartEntries(), QStringList{"com.obrenvale.TallywickAgent.desktop"});
    const QString entry = QString::fromUtf8(readFile(autostart() + "/com.obrenvale.TallywickAgent.desktop"));
    EXPECT_TRUE(entry.contains("Exec=" + QDir::cleanPath(AgentProcess::executablePath()) + "\n")) << entry.toStdString();
    EXPECT_EQ(stored(DefaultsKey::hasAskedToStartAtLogIn), QVariant(true));
    // With background running allowed the agent outlives the application.
    ASSERT_TRUE(waitUntil([] { return BusName::isOwned(AgentName); }, 15000));
    EXPECT_EQ(app.terminate(), 0);
    waitUntil([] { return false; }, 500);
    EXPECT_TRUE(BusName::isOwned(AgentName)) << AgentProcess::logText().toStdString();
}

TEST_F(AppEndToEndTest, ATerminationNobodyAnswersLeavesTheQuestionForNextTime)
{
    AppProcess app;
    ASSERT_TRUE(app.start());
    ASSERT_FALSE(app.waitForWindow().isEmpty()) << app.output().toStdString();
    // A second launch meanwhile is passed on to the first, which is still asking.
    AppProcess second;
    ASSERT_TRUE(second.start({"-filePath", "/nowhere.png"}));
    ASSERT_TRUE(second.waitForExit(10000));
    EXPECT_EQ(second.terminate(), 0) << second.output().toStdString();
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.terminate(5000), 0) << app.output().toStdString();
    EXPECT_EQ(stored(DefaultsKey::hasAskedToStartAtLogIn), QVariant());
    EXPECT_TRUE(autostartEntries().isEmpty());
    EXPECT_FALSE(BusName::isOwned(AgentName));
}

TEST_F(AppEndToEndTest, LinesReachTheSharedLogAndASecondLaunchIsPassedOn)
{
    storeValue(DefaultsKey::hasAskedToStartAtLogIn, true);
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();

    AppProcess app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitUntilListening()) << app.output().toStdString();
    // Lines from before the bus name was claimed are relayed too, in order.
    const QRegularExpression launched(R"(\[  App\]\[Info\] Tallywick .* has finished launching on .*\n(.*\n)*.*\[  App\]\[Info\] Agent wasn't found in login items)");
    ASSERT_TRUE(waitUntil([&] { return AgentProcess::logText().contains(launched); }, 10000)) << AgentProcess::logText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return AgentProcess::logText().contains("[  App][Info] Agent launch succeeded: "); }, 5000));

    AppProcess second;
    ASSERT_TRUE(second.start({"-filePath", "/nowhere.png"}));
    ASSERT_TRUE(second.waitForExit(10000));
    EXPECT_EQ(second.terminate(), 0);
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(BusName::ownerProcessId(Domain), app.pid());
    EXPECT_EQ(app.terminate(), 0);
    agent.terminate();
}

// A quit signal ends the application through its quit path, a hang-up (a terminal closed, a
// session ended) as SIGTERM does: without background permission it quits the agent it
// started, and it makes its last write.
class AppEndToEndQuitSignal : public AppEndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(AppEndToEndQuitSignal, EndsTheApplicationThroughItsQuitPath)
{
    storeValue(DefaultsKey::hasAskedToStartAtLogIn, true);
    storeValue(DefaultsKey::allowAgentToRunInBackground, false);
    AppProcess app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitUntilListening()) << app.output().toStdString();
    ASSERT_TRUE(waitUntil([] { return AgentProcess::logText().contains("[Agent][Info] Tallywick Agent") &&
                                      AgentProcess::logText().contains("has finished launching") &&
                                      BusName::isOwned(AgentName); }, 15000))
        << AgentProcess::logText().toStdString();
    ASSERT_EQ(stored(DefaultsKey::firstRunVers2), QVariant());

    EXPECT_EQ(app.terminate(10000, GetParam()), 0) << app.output().toStdString();
    EXPECT_TRUE(waitUntil([] { return !BusName::isOwned(AgentName); }, 10000));
    const QString log = AgentProcess::logText();
    EXPECT_TRUE(log.contains("[  App][Info] Agent app has been terminated")) << log.toStdString();
    EXPECT_EQ(stored(DefaultsKey::firstRunVers2), QVariant(false));
}

INSTANTIATE_TEST_SUITE_P(Signals, AppEndToEndQuitSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGHUP ? "SIGHUP" : "SIGTERM"); });

QByteArray pngBytes()
{
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The application's settings reactions with the real agent: this process is the main
// application here (its delegate, its bus name), so a change made through it can be
// followed to the agent's next screenshot.
TEST_F(AppEndToEndTest, ASettingChangedInTheAppChangesTheAgentsNextScreenshot)
{
    storeValue(DefaultsKey::showTallywickWindow, false);
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    ASSERT_TRUE(agent.waitUntilWatching(shots));
    ASSERT_TRUE(BusName::registerName(Domain));

    UserDefaults defaults(Domain);
    AppDelegate delegate(defaults);
    delegate.addNotificationObservers();
    const int traysBefore = AgentProcess::logText().count("the status menu is not shown");
    defaults.setBool(true, DefaultsKey::showMenuIcon);
    // The agent hears the show notification and tries its status item.
    EXPECT_TRUE(waitUntil([&] { return AgentProcess::logText().count("the status menu is not shown") > traysBefore; }, 5000))
        << AgentProcess::logText().toStdString();

    defaults.setBool(true, DefaultsKey::autoRename);
    defaults.setObject(QStringLiteral("Renamed by the app"), DefaultsKey::autoRenameFormat);
    const QString name = QStringLiteral("Screenshot %1 at 10.16.01.png").arg(QDate::currentDate().toString("yyyy-MM-dd"));
    writeFile(shots + "/." + name, pngBytes());
    QFile::rename(shots + "/." + name, shots + "/" + name);
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(shots + "/Renamed by the app.png"); }, 15000))
        << QDir(shots).entryList().join(", ").toStdString() << AgentProcess::logText().toStdString();
    delegate.removeNotificationObservers();
    BusName::unregisterName(Domain);
    agent.terminate();
}

// A launch with nothing to do, from the applications menu or a second time, shows a window:
// the preferences window, or the program's frontmost window brought forward.
TEST_F(AppEndToEndTest, APlainLaunchShowsTheFrontmostWindowOrThePreferences)
{
    storeValue(DefaultsKey::hasAskedToStartAtLogIn, true);
    storeValue(DefaultsKey::allowAgentToRunInBackground, false);
    ASSERT_TRUE(writeFile(shots + "/Handed over.png", pngBytes()));
    const struct {
        const char* what;
        QStringList firstLaunch;
        QString shownFirst;  // the window the first launch shows; empty: none
        bool secondLaunch;
        QString active;  // the window in front at the end
    } cases[] = {
        {"a first launch", {}, "General", false, "General"},
        // A link that names nothing shows nothing, as before.
        {"a second launch while no window is shown", {"ovtw://nothing"}, "", true, "General"},
        {"a second launch while a renaming window is open behind another program's window",
         {"-filePath", shots + "/Handed over.png", "-screenNum", "1"}, "Handed over.png", true, "Handed over.png"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        AppProcess app;
        ASSERT_TRUE(app.start(k.firstLaunch));
        ASSERT_TRUE(app.waitUntilListening()) << app.output().toStdString();
        if (k.shownFirst.isEmpty()) {
            waitUntil([] { return false; }, 1000);
            EXPECT_EQ(app.windowNames(), QStringList());
        } else {
            EXPECT_TRUE(waitUntil([&] { return !app.windowWithTitle(k.shownFirst).isEmpty(); }, 10000))
                << app.windowNames().join(", ").toStdString();
        }
        QProcess cover;
        if (k.secondLaunch) {
            if (!k.shownFirst.isEmpty()) {
                cover.setProcessEnvironment(testDisplayEnvironment());
                cover.start("xmessage", {"Another program's window"});
                // It takes the focus when it maps (it names no process, so it is known by that).
                const QString shown = app.windowWithTitle(k.shownFirst);
                ASSERT_TRUE(waitUntil([&] {
                    const QString active = AppProcess::activeWindow();
                    return cover.state() == QProcess::Running && !active.isEmpty() && active != shown;
                }, 10000)) << "active " << AppProcess::activeWindow().toStdString();
            }
            AppProcess second;
            ASSERT_TRUE(second.start());
            ASSERT_TRUE(second.waitForExit(10000));
            EXPECT_EQ(second.terminate(), 0) << second.output().toStdString();
        }
        EXPECT_TRUE(waitUntil([&] {
            const QString window = app.windowWithTitle(k.active);
            return !window.isEmpty() && AppProcess::activeWindow() == window;
        }, 10000)) << app.windowNames().join(", ").toStdString() << " active " << AppProcess::activeWindow().toStdString();
        // The one window, not another beside it. (A search that meets a window going away, the
        // second launch's or the cover's, can come back empty: only a count that stays wrong fails.)
        EXPECT_TRUE(waitUntil([&] { return app.windowNames().size() == 1; }, 3000)) << app.windowNames().join(", ").toStdString();
        if (cover.state() != QProcess::NotRunning) {
            cover.kill();
            cover.waitForFinished(3000);
        }
        EXPECT_EQ(app.terminate(), 0) << app.output().toStdString();
        waitUntil([] { return !BusName::isOwned(AgentName); }, 10000);
    }
}

// The preferences window is made once: closed by the keyboard and shown again by a later
// launch, it is the same window, where the user left it and as large.
TEST_F(AppEndToEndTest, ThePreferencesWindowComesBackWhereItWasLeft)
{
    storeValue(DefaultsKey::hasAskedToStartAtLogIn, true);
    storeValue(DefaultsKey::allowAgentToRunInBackground, false);
    AppProcess app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitUntilListening()) << app.output().toStdString();
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = app.windowWithTitle("General")).isEmpty(); }, 10000))
        << app.windowNames().join(", ").toStdString();
    // Away from wherever the window manager put it.
    const QRect placed = AppProcess::windowGeometry(window);
    ASSERT_FALSE(placed.isEmpty());
    const QPoint target = placed.topLeft() + QPoint(208, 159);
    ASSERT_TRUE(AppProcess::moveWindow(window, target));
    QRect left;
    ASSERT_TRUE(waitUntil([&] { return (left = AppProcess::windowGeometry(window)).topLeft() != placed.topLeft(); }, 10000));

    ASSERT_TRUE(app.sendKeys(window, {"ctrl+w"}));
    ASSERT_TRUE(waitUntil([&] { return app.windowNames().isEmpty(); }, 10000)) << app.windowNames().join(", ").toStdString();
    AppProcess second;
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitForExit(10000));
    QString shown;
    ASSERT_TRUE(waitUntil([&] { return !(shown = app.windowWithTitle("General")).isEmpty(); }, 10000))
        << app.windowNames().join(", ").toStdString();
    EXPECT_EQ(shown, window);
    // The window manager may take a moment to map it where it was asked to.
    waitUntil([&] { return AppProcess::windowGeometry(shown) == left; }, 5000);
    const QRect back = AppProcess::windowGeometry(shown);
    EXPECT_EQ(back, left) << "left at " << left.x() << "," << left.y() << " " << left.width() << "x" << left.height()
                          << ", back at " << back.x() << "," << back.y() << " " << back.width() << "x" << back.height();
    EXPECT_EQ(app.terminate(), 0) << app.output().toStdString();
}

// Links to a FIFO and to a device are handed over first: neither is opened nor gets a
// window, and the real screenshot after them still gets its own.
TEST_F(AppEndToEndTest, LinksToSpecialFilesOpenNothingAndHoldNothingUp)
{
    storeValue(DefaultsKey::hasAskedToStartAtLogIn, true);
    // Nobody writes to it: a reader that opens it waits for ever, as it would on a desktop.
    ASSERT_EQ(::mkfifo(QFile::encodeName(shots + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(shots + "/pipe", shots + "/Link to a FIFO.png"));
    ASSERT_TRUE(QFile::link("/dev/zero", shots + "/Link to a device.png"));
    ASSERT_TRUE(writeFile(shots + "/Real screenshot.png", pngBytes()));
    const QStringList handedOver{"Link to a FIFO.png", "Link to a device.png", "Real screenshot.png"};

    AppProcess app;
    // The first comes with the launch, the others from later launches that pass them on.
    ASSERT_TRUE(app.start({"-filePath", shots + "/" + handedOver.at(0), "-screenNum", "1"}));
    ASSERT_TRUE(app.waitUntilListening()) << app.output().toStdString();
    for (const QString& name : handedOver.mid(1)) {
        AppProcess later;
        ASSERT_TRUE(later.start({"-filePath", shots + "/" + name, "-screenNum", "1"}));
        ASSERT_TRUE(later.waitForExit(10000));
    }
    EXPECT_TRUE(waitUntil([&] { return app.windowNames().contains("Real screenshot.png"); }, 15000))
        << app.windowNames().join(", ").toStdString() << app.output().toStdString();
    EXPECT_EQ(app.windowNames().join(", ").toStdString(), "Real screenshot.png");
    EXPECT_EQ(app.terminate(), 0);
}

} // namespace
