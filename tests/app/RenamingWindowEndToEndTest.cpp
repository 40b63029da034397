// The agent with the default settings hands a new screenshot to the main application, whose
// renaming window appears on the real X server of the test session.
#include "platform/bus/BusName.h"
#include "platform/files/FileManager.h"
#include "platform/settings/Preferences.h"
#include "support/AgentProcess.h"
#include "support/FakeNotificationService.h"
#include "support/PipelineFixtures.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using tw::test::AgentProcess;
using tw::test::FakeNotificationService;
using tw::test::storeValue;

const QString SharedDomain = QStringLiteral("com.obrenvale.Tallywick");


QString screenshotName(int second)
{
    return QStringLiteral("Screenshot %1 at 11.20.%2.png")
        .arg(QDate::currentDate().toString("yyyy-MM-dd"))
        .arg(second, 2, 10, QLatin1Char('0'));
}

// Written under a hidden name, then renamed into place, as the screenshot tool does.
QString takeScreenshot(const QString& folder, const QString& name)
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return tw::test::placeScreenshot(folder, name, bytes);
}

QString xdotool(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", qEnvironmentVariable("TW_TEST_DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The X window whose title is exactly `title`, mapped; empty when there is none.
QString windowWithTitle(const QString& title)
{
    const QString pattern = "^" + QRegularExpression::escape(title) + "$";
    return xdotool({"search", "--onlyvisible", "--name", pattern}).section('\n', 0, 0);
}

// The managed windows from bottom to top, as decimal ids like xdotool's.
QStringList stackingOrder()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", qEnvironmentVariable("TW_TEST_DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST_STACKING"});
    process.waitForFinished(10000);
    QStringList ids;
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString& hex : output.section('#', 1).split(',', Qt::SkipEmptyParts))
        ids << QString::number(hex.trimmed().toULongLong(nullptr, 16));
    return ids;
}

class RenamingWindowEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TW_TEST_DISPLAY"))
            GTEST_SKIP() << "needs the real X server of the test session (TW_TEST_DISPLAY)";
        if (!QFile::exists(AgentProcess::executablePath()))
            GTEST_SKIP() << "the agent is not built";
        if (QStandardPaths::findExecutable("xdotool").isEmpty() || QStandardPaths::findExecutable("xprop").isEmpty())
            GTEST_SKIP() << "xdotool or xprop is not installed";
        QFile::remove(Preferences::domainPath(SharedDomain));
        QFile::remove(Preferences::domainPath("com.apple.screencapture"));
        Preferences::resetCache();
        shots = tw::test::makeTempDir("e2e-shots");
        Preferences::setAppValue("location", shots, "com.apple.screencapture");
        Preferences::appSynchronize("com.apple.screencapture");
        // The default rules hand every screenshot over; the agent may run on its own.
        storeValue("allowAgentToRunInBackground", true);
        storeValue("showMenuIcon", false);
        // The application's first-run questions were answered before.
        storeValue("hasAskedToStartAtLogIn", true);
        storeValue("desktopEntryInstallDontAsk", true);
        // The programs this test starts (the agent, and the application it launches) show
        // their windows on the test session's X server.
        qputenv("DISPLAY", qgetenv("TW_TEST_DISPLAY"));
        qputenv("QT_QPA_PLATFORM", "xcb");
        ASSERT_TRUE(notifications.isRegistered());
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(agent.waitUntilLaunched());
        ASSERT_TRUE(agent.waitUntilWatching(shots));
    }
    void TearDown() override
    {
        if (const qint64 pid = BusName::ownerProcessId(QStringLiteral("com.obrenvale.Tallywick")))
            ::kill(pid_t(pid), SIGTERM);
        tw::test::waitUntil([] { return !BusName::isOwned(QStringLiteral("com.obrenvale.Tallywick")); }, 5000);
        if (agent.isRunning())
            agent.terminate();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qunsetenv("DISPLAY");
    }

    QString waitForWindow(const QString& title, int timeoutMs = 20000)
    {
        QString id;
        tw::test::waitUntil([&] { return !(id = windowWithTitle(title)).isEmpty(); }, timeoutMs);
        return id;
    }

    FakeNotificationService notifications;
    AgentProcess agent;
    QString shots;
};

TEST_F(RenamingWindowEndToEndTest, TypingANameAndReturnRenamesTheHandedOverScreenshot)
{
    const QString name = screenshotName(1);
    const QString path = takeScreenshot(shots, name);
    const QString window = waitForWindow(name);
    ASSERT_FALSE(window.isEmpty()) << agent.output().toStdString();
    xdotool({"windowactivate", "--sync", window});
    // The base name is selected: typing replaces it and keeps the extension.
    xdotool({"type", "--delay", "20", "Renamed by hand"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(tw::test::waitUntil([&] { return QFile::exists(shots + "/Renamed by hand.png"); }, 10000));
    EXPECT_FALSE(QFile::exists(path));
    // The last window was a renaming window: the application quits.
    EXPECT_TRUE(tw::test::waitUntil([] { return !BusName::isOwned(QStringLiteral("com.obrenvale.Tallywick")); }, 10000));
    EXPECT_TRUE(notifications.notifications().empty());
}

TEST_F(RenamingWindowEndToEndTest, AnotherProcessMovingTrashingOrDeletingTheFileClosesTheWindow)
{
    storeValue("quitAppAfterLastWindowClosed", false);
    struct Case {
        const char* how;
        const char* text;
    } cases[] = {
        {"mv", "Another process moved the screenshot."},
        {"rm", "Another process has deleted the screenshot."},
        {"trash", "Another process has trashed the screenshot."},
    };
    int second = 10;
    for (const Case& c : cases) {
        const QString name = screenshotName(second++);
        const QString path = takeScreenshot(shots, name);
        ASSERT_FALSE(waitForWindow(name).isEmpty()) << c.how;
        const size_t before = notifications.notifications().size();
        if (QString::fromLatin1(c.how) == "mv")
            QProcess::execute("mv", {path, tw::test::makeTempDir("elsewhere") + "/moved.png"});
        else if (QString::fromLatin1(c.how) == "rm")
            QProcess::execute("rm", {path});
        else
            ASSERT_TRUE(FileManager().trashItemAtURL(QUrl::fromLocalFile(path)));
        EXPECT_TRUE(tw::test::waitUntil([&] { return windowWithTitle(name).isEmpty(); }, 10000)) << c.how;
        ASSERT_TRUE(tw::test::waitUntil([&] { return notifications.notifications().size() > before; }, 10000)) << c.how;
        EXPECT_EQ(notifications.notifications().back().summary, QStringLiteral("Screenshot Dismissed"));
        EXPECT_EQ(notifications.notifications().back().body, QString::fromUtf8(c.text));
    }
    // The application kept running: the screenshots after the first reached it by notification.
    EXPECT_TRUE(BusName::isOwned(QStringLiteral("com.obrenvale.Tallywick")));
}

} // namespace

namespace {

TEST_F(RenamingWindowEndToEndTest, ANewWindowWaitsBehindTheOneBeingWorkedOnAndForgedHandOffsOpenNothing)
{
    storeValue("quitAppAfterLastWindowClosed", false);
    const QString firstName = screenshotName(30);
    takeScreenshot(shots, firstName);
    const QString first = waitForWindow(firstName);
    ASSERT_FALSE(first.isEmpty());
    xdotool({"windowactivate", "--sync", first});
    const QString secondName = screenshotName(31);
    takeScreenshot(shots, secondName);
    const QString second = waitForWindow(secondName);
    ASSERT_FALSE(second.isEmpty());
    QTest::qWait(500);
    // The window being worked on stays active.
    EXPECT_EQ(xdotool({"getactivewindow"}), first);

    // So does a sheet on it (here the question about the extension): the sheet stays key and
    // its window stays above the new one.
    xdotool({"windowactivate", "--sync", first});
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "20", "x.jpg"});
    xdotool({"key", "Return"});
    QString sheet;
    ASSERT_TRUE(tw::test::waitUntil([&] {
        sheet = xdotool({"getactivewindow"});
        return !sheet.isEmpty() && sheet != first;
    }, 10000));
    const QString thirdName = screenshotName(33);
    takeScreenshot(shots, thirdName);
    const QString third = waitForWindow(thirdName);
    ASSERT_FALSE(third.isEmpty());
    QTest::qWait(500);
    EXPECT_EQ(xdotool({"getactivewindow"}), sheet);
    const QStringList stacking = stackingOrder();
    EXPECT_GT(stacking.indexOf(first), stacking.indexOf(third)) << stacking.join(' ').toStdString();
    EXPECT_GT(stacking.indexOf(sheet), stacking.indexOf(first)) << stacking.join(' ').toStdString();

    // The same signal from a process that does not own the agent's name opens nothing.
    const QString forgedName = screenshotName(32);
    // Outside the watched folder, so the agent itself never hands it over.
    const QString forged = tw::test::makeTempDir("forged") + "/" + forgedName;
    QFile::copy(shots + "/" + secondName, forged);
    QProcess::execute(tw::test::programPath("NotificationPoster"),
                      {"-", "TallywickScreenshotMatched", "filePath", forged, "screenNum", "1"});
    QTest::qWait(1500);
    EXPECT_TRUE(windowWithTitle(forgedName).isEmpty());
}

} // namespace

namespace {

// A sheet that ends gives the keys back to its own window; a window that arrived while the
// sheet was up stays behind and gets none of them.
TEST_F(RenamingWindowEndToEndTest, AfterASheetItsWindowIsActiveAgainAndANewWindowStaysBehind)
{
    storeValue("quitAppAfterLastWindowClosed", false);
    // Not a screenshot's name: the agent leaves it alone.
    ASSERT_TRUE(tw::test::writeFile(shots + "/taken.png", "taken"));
    const QString firstName = screenshotName(40);
    const QString firstPath = takeScreenshot(shots, firstName);
    const QString first = waitForWindow(firstName);
    ASSERT_FALSE(first.isEmpty());
    xdotool({"windowactivate", "--sync", first});
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "20", "taken"});
    xdotool({"key", "Return"});
    QString sheet;
    ASSERT_TRUE(tw::test::waitUntil([&] {
        sheet = xdotool({"getactivewindow"});
        return !sheet.isEmpty() && sheet != first;
    }, 10000)) << "the replace sheet";

    const QString secondName = screenshotName(41);
    const QString secondPath = takeScreenshot(shots, secondName);
    const QString second = waitForWindow(secondName);
    ASSERT_FALSE(second.isEmpty());
    QTest::qWait(500);
    ASSERT_EQ(xdotool({"getactivewindow"}), sheet);

    xdotool({"key", "Escape"});
    ASSERT_TRUE(tw::test::waitUntil([&] { return xdotool({"getactivewindow"}) != sheet; }, 10000)) << "the sheet closes";
    QTest::qWait(500);
    EXPECT_EQ(xdotool({"getactivewindow"}), first);
    const QStringList stacking = stackingOrder();
    EXPECT_GT(stacking.indexOf(first), stacking.indexOf(second)) << stacking.join(' ').toStdString();

    // What is typed next renames the first screenshot, not the one behind it.
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "20", "Typed in the first"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(tw::test::waitUntil([&] { return QFile::exists(shots + "/Typed in the first.png"); }, 10000));
    EXPECT_FALSE(QFile::exists(firstPath));
    EXPECT_TRUE(QFile::exists(secondPath));
    EXPECT_EQ(tw::test::readFile(shots + "/taken.png"), QByteArray("taken"));
}

} // namespace
