/*
 * Tests how the agent's delegate hands screenshots and menu actions to the main application. It
 * either launches a stub main bundle with arguments or, once the stub owns its bus name, posts a
 * notification to it. The stub writes what it receives as lines in the file named by
 * TW_STUB_RECORD, and the fixture polls those lines back. TearDown terminates any launched stub
 * and waits for its name to go before giving up the agent's name. The last three tests check
 * ApplicationLauncher alone: executable names inside a bundle, and scheme-handler lookup through
 * desktop entries under XDG_DATA_HOME.
 */
#include "agent/AgentAppDelegate.h"
#include "core/ScreenshotInfo.h"
#include "platform/apps/ApplicationLauncher.h"
#include "platform/bus/BusName.h"
#include "platform/base/Log.h"
#include "support/FakeBundles.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <gtest/gtest.h>

namespace {

class AgentHandOffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tw::test::makeTempDir("handoff");
        mainBundle = tw::test::makeStubMainBundle(root);
        recordPath = root + "/record.txt";
        // Set before any hand-off, so a stub started from this process writes its records to
        // recordPath.
        qputenv("TW_STUB_RECORD", recordPath.toUtf8());
        // The agent bundle sits inside the stub main bundle, which is why the default lookup
        // resolves to mainBundle.
        delegate.setAgentBundlePath(tw::test::agentBundleInside(mainBundle));
        delegate.setArguments({"TallywickAgent"});
        // Collects log lines so tests can check them after Log::flush(); removed again in
        // TearDown.
        logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger);
        // The stub only listens to the agent, so this test plays the agent on the bus.
        BusName::registerName("com.obrenvale.TallywickAgent");
    }
    void TearDown() override
    {
        // Stops any stub this test launched and waits up to 5 s for its name to go. Otherwise the
        // next test would find a running application and would not launch one.
        ApplicationLauncher::terminateRunningApplication("com.obrenvale.Tallywick");
        tw::test::waitUntil([] { return !BusName::isOwned("com.obrenvale.Tallywick"); }, 5000);
        BusName::unregisterName("com.obrenvale.TallywickAgent");
        Log::removeLogger(logger);
    }

    QStringList records() const
    {
        // Rereads the whole record file on each call, one record per nonempty line.
        return QString::fromUtf8(tw::test::readFile(recordPath)).split('\n', Qt::SkipEmptyParts);
    }
    // Returns the first record that starts with prefix, or an empty string if none appears within
    // timeoutMs; callers test the result with isEmpty.
    QString waitForRecord(const QString& prefix, int timeoutMs = 10000) const
    {
        QString found;
        tw::test::waitUntil([&] {
            for (const QString& r : records())
                if (r.startsWith(prefix)) {
                    found = r;
                    return true;
                }
            return false;
        }, timeoutMs);
        return found;
    }
    // Parses everything after the first space as a JSON array of strings, so "argv
    // [\"-screenNum\",\"2\"]" gives {"-screenNum", "2"}.
    static QStringList jsonList(const QString& record)
    {
        QStringList out;
        for (const auto& v : QJsonDocument::fromJson(record.section(' ', 1).toUtf8()).array())
            out << v.toString();
        return out;
    }

    QString root, mainBundle, recordPath;
    AgentAppDelegate delegate;
    std::shared_ptr<RecordingLogger> logger;
};

// A -OVTWAppBundlePath naming another stub with the default identifier wins. A bundle with another
// identifier, a missing path or a flag without a value falls back to the bundle beside the agent.
TEST_F(AgentHandOffTest, MainApplicationIsFoundBesideOrByArgument)
{
    const QString other = tw::test::makeStubMainBundle(root + "/other", "com.example.Other");
    const QString second = tw::test::makeStubMainBundle(root + "/second");
    struct Case {
        QStringList arguments;
        QString expected;
    };
    const Case cases[] = {
        {{"TallywickAgent"}, mainBundle},
        {{"TallywickAgent", "-OVTWAppBundlePath", "../../.."}, mainBundle},
        {{"TallywickAgent", "-OVTWAppBundlePath", second}, second},
        {{"TallywickAgent", "-OVTWAppBundlePath", other}, mainBundle},
        {{"TallywickAgent", "-OVTWAppBundlePath", root + "/missing.app"}, mainBundle},
        {{"TallywickAgent", "-OVTWAppBundlePath"}, mainBundle},
    };
    for (const Case& c : cases) {
        delegate.setArguments(c.arguments);
        EXPECT_EQ(delegate.tallywickApplicationURL().toLocalFile(), c.expected) << c.arguments.join(' ').toStdString();
    }
}

TEST_F(AgentHandOffTest, LaunchesWithArgumentsThenNotifiesTheRunningApplication)
{
    auto info = std::make_shared<ScreenshotInfo>(QUrl::fromLocalFile(root + "/Screenshot 2.png"), true, 2);
    delegate.postScreenshotInfo(info);
    const QString argv = waitForRecord("argv ");
    ASSERT_FALSE(argv.isEmpty());
    // The constructor's true flag and screen 2 arrive as "-isTouchBarShot 1" and "-screenNum 2"
    // after the file path.
    EXPECT_EQ(jsonList(argv), (QStringList{"-filePath", root + "/Screenshot 2.png", "-screenNum", "2", "-isTouchBarShot", "1"}));
    // Waiting for "ready" and the bus name makes the next hand-off a notification to the running
    // stub rather than a second launch.
    ASSERT_FALSE(waitForRecord("ready").isEmpty());
    ASSERT_TRUE(BusName::isOwned("com.obrenvale.Tallywick"));

    delegate.postScreenshotInfo(info->screenshotInfoWithNewTargetFilePath(root + "/new.png"));
    const QString matched = waitForRecord("matched ");
    ASSERT_FALSE(matched.isEmpty());
    const QJsonObject dict = QJsonDocument::fromJson(matched.section(' ', 1).toUtf8()).object();
    // The notification keeps the original filePath and carries the new target separately as
    // newFilePath.
    EXPECT_EQ(dict.value("filePath").toString(), root + "/Screenshot 2.png");
    EXPECT_EQ(dict.value("newFilePath").toString(), root + "/new.png");
    EXPECT_EQ(dict.value("screenNum").toInt(), 2);
    // Only one launch happened.
    int launches = 0;
    for (const QString& r : records())
        launches += r.startsWith("argv ");
    EXPECT_EQ(launches, 1);
}

TEST_F(AgentHandOffTest, AHandOffThatCannotBePostedLaunchesInstead)
{
    // This first hand-off only starts the stub, so the unsendable one below finds it running.
    delegate.postScreenshotInfo(std::make_shared<ScreenshotInfo>(QUrl::fromLocalFile(root + "/first.png"), false, 1));
    ASSERT_FALSE(waitForRecord("ready").isEmpty());
    ASSERT_TRUE(BusName::isOwned("com.obrenvale.Tallywick"));

    // Attributes that no notification can carry (a value of no property-list type).
    const auto info = ScreenshotInfo::fromNotificationDictionary(
        {{"filePath", root + "/unsendable.png"}, {"screenNum", 1},
         {"fileAttributes", QVariantMap{{"odd", QVariant::fromValue(QSize(1, 2))}}}});
    ASSERT_TRUE(info);
    delegate.postScreenshotInfo(info);
    // The second copy passes the launch arguments on to the running one.
    const QString forwarded = waitForRecord("open ");
    EXPECT_TRUE(forwarded.contains(root + "/unsendable.png")) << records().join('\n').toStdString();
    // Flushed first so lines still buffered by Log reach the recording logger.
    Log::flush();
    EXPECT_TRUE(logger->contains("Could not post TallywickScreenshotMatched for '" + root
                                 + "/unsendable.png'; launching the Tallywick app with it instead."))
        << logger->texts().join('\n').toStdString();
}

TEST_F(AgentHandOffTest, AHandOffWhileTheApplicationStartsIsNotLost)
{
    // The second hand-off comes before the first launch owns its bus name: it launches a
    // second copy, which passes its arguments on to the first instead of being lost.
    auto first = std::make_shared<ScreenshotInfo>(QUrl::fromLocalFile(root + "/one.png"), false, 1);
    auto second = std::make_shared<ScreenshotInfo>(QUrl::fromLocalFile(root + "/two.png"), false, 1);
    delegate.postScreenshotInfo(first);
    delegate.postScreenshotInfo(second);
    // Whichever copy wins the name, both screenshots reach it: as its launch arguments, as
    // the arguments the other copy passed on, or as a notification.
    auto arrived = [&](const QString& path) {
        for (const QString& r : records())
            if ((r.startsWith("argv ") || r.startsWith("open ") || r.startsWith("matched ")) && r.contains(path))
                return true;
        return false;
    };
    // A 10 s bound covers both launches racing for the name.
    EXPECT_TRUE(tw::test::waitUntil([&] { return arrived(root + "/one.png") && arrived(root + "/two.png"); }, 10000))
        << records().join('\n').toStdString();
}

TEST_F(AgentHandOffTest, AppleEventsLaunchOrReachTheApplication)
{
    // With no stub running, the about action launches it; once it is ready, later actions arrive
    // as recorded events such as "aevt pref".
    delegate.aboutAction();
    EXPECT_FALSE(waitForRecord("event aevt abou").isEmpty());
    ASSERT_FALSE(waitForRecord("ready").isEmpty());
    delegate.preferencesAction();
    EXPECT_FALSE(waitForRecord("event aevt pref").isEmpty());
    delegate.checkForUpdatesAction();
    EXPECT_FALSE(waitForRecord("event OVTW Updt").isEmpty());
}

TEST_F(AgentHandOffTest, FailedLaunchesAreLogged)
{
    // With the bundle gone, both the hand-off and the about action fail to launch. Each failure
    // must be logged exactly once, and the action's line also names its event class and id.
    QDir(mainBundle).removeRecursively();
    delegate.postScreenshotInfo(std::make_shared<ScreenshotInfo>(QUrl::fromLocalFile(root + "/s.png"), false, 1));
    delegate.aboutAction();
    Log::flush();
    const QStringList lines = logger->texts();
    EXPECT_TRUE(lines.filter(QRegularExpression("^Launch failed: .+")).size() == 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QRegularExpression("^Launch \\('aevt'/'abou'\\) failed: .+")).size() == 1) << lines.join('\n').toStdString();
}

TEST(ApplicationLauncher, RefusesExecutableNamesThatLeaveTheBundle)
{
    const QString root = tw::test::makeTempDir("exe");
    // A name that climbs out of the bundle, the parent folder and an empty name must each give an
    // empty executable and a non-null error.
    for (const QString& name : {QStringLiteral("../../../bin/sh"), QStringLiteral(".."), QString()}) {
        // Hashing the name gives each case its own bundle folder.
        const QString bundle = root + "/B" + QString::number(qHash(name)) + ".app";
        QDir().mkpath(bundle + "/Contents/MacOS");
        tw::test::writeFile(bundle + "/Contents/Info.plist",
                            QStringLiteral("<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>%1</string></dict></plist>").arg(name).toUtf8());
        Error error;
        EXPECT_TRUE(ApplicationLauncher::executableForBundle(QUrl::fromLocalFile(bundle), &error).isEmpty()) << name.toStdString();
        EXPECT_FALSE(error.isNull());
    }
}

TEST(ApplicationLauncher, CountsTheRegisteredSchemeHandlers)
{
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    tw::test::writeFile(apps + "/tallywick.desktop",
                        "[Desktop Entry]\nType=Application\nExec=\"/opt/a b/Tallywick.app/Contents/MacOS/Tallywick\" %u\nMimeType=x-scheme-handler/ovtw;\n");
    tw::test::writeFile(apps + "/other.desktop", "[Desktop Entry]\nExec=/usr/bin/other %u\nMimeType=text/plain;\n");
    // Only the entry that lists x-scheme-handler/ovtw counts. The bundle path is cut from the
    // quoted Exec program, space included, before /Contents/MacOS.
    EXPECT_EQ(ApplicationLauncher::applicationURLsForURL(QUrl("ovtw://about")), QStringList{"/opt/a b/Tallywick.app"});
    // An unquoted Exec with the handler listed last, without a trailing semicolon, still counts,
    // which makes two bundles.
    tw::test::writeFile(apps + "/copy.desktop",
                        "[Desktop Entry]\nExec=/home/u/Tallywick.app/Contents/MacOS/Tallywick %u\nMimeType=image/png;x-scheme-handler/ovtw\n");
    EXPECT_EQ(ApplicationLauncher::applicationURLsForURL(QUrl("ovtw://about")).size(), 2);
}

TEST(ApplicationLauncher, CountsDistinctBundlesAndFindsEntriesInSubfolders)
{
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    // Clears entries left by the previous test so only the ones below are counted.
    QDir(apps).removeRecursively();
    const QString bundle = tw::test::makeTempDir("copies") + "/Tallywick.app";
    QDir().mkpath(bundle + "/Contents/MacOS");
    // The link gives a second path to the same bundle, used by the deepest entry.
    QFile::link(bundle, bundle + "-link.app");
    const QByteArray handler = "MimeType=x-scheme-handler/ovtw;\n";
    auto entry = [&](const QString& relative, const QString& program) {
        tw::test::writeFile(apps + "/" + relative,
                            "[Desktop Entry]\nType=Application\nExec=\"" + program.toUtf8() + "\" %u\n" + handler);
    };
    // One bundle behind three entries, one of them through a link to the bundle.
    entry("tallywick.desktop", bundle + "/Contents/MacOS/Tallywick");
    entry("vendor/tallywick.desktop", bundle + "/Contents/MacOS/Tallywick");
    entry("vendor/deeper/link.desktop", bundle + "-link.app/Contents/MacOS/Tallywick");
    // Three entries, one in a nested subfolder and one through the link, collapse to the single
    // real bundle path.
    EXPECT_EQ(ApplicationLauncher::applicationURLsForURL(QUrl("ovtw://about")), QStringList{bundle});

    // A second copy that only a subfolder lists.
    entry("vendor/copy.desktop", "/opt/Other/Tallywick.app/Contents/MacOS/Tallywick");
    const QStringList found = ApplicationLauncher::applicationURLsForURL(QUrl("ovtw://about"));
    EXPECT_EQ(found.size(), 2) << found.join(", ").toStdString();
    EXPECT_TRUE(found.contains("/opt/Other/Tallywick.app"));
    // Removed again so later tests start without these handlers.
    QDir(apps).removeRecursively();
}

} // namespace
