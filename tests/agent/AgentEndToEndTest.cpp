// The built agent as a user runs it: real files, real folder events, its own log file.
#include "platform/base/PropertyList.h"
#include "platform/bus/BusName.h"
#include "platform/settings/Preferences.h"
#include "support/AgentProcess.h"
#include "support/AppProcess.h"
#include "support/ForeignLockHolder.h"
#include "support/ImageFixtures.h"
#include "support/PipelineFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TmpfsMount.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <optional>

namespace {

using tw::test::AgentProcess;
using tw::test::storeValue;

// The agent started by a test shares the namespace, and so sees the test's tmpfs.
const bool g_privateMounts = tw::test::enterPrivateMountNamespace();


QByteArray pngBytes(int w = 64, int h = 40)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QPainter(&image).fillRect(8, 8, 20, 10, Qt::yellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Writes a screenshot the way the screenshot tool does: under a hidden name first, then renamed into place.
QString takeScreenshot(const QString& folder, const QString& name)
{
    return tw::test::placeScreenshot(folder, name, pngBytes());
}

QString screenshotName(int second)
{
    return QStringLiteral("Screenshot %1 at 10.15.%2.png")
        .arg(QDate::currentDate().toString("yyyy-MM-dd"))
        .arg(second, 2, 10, QLatin1Char('0'));
}

class AgentEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(AgentProcess::executablePath()))
            GTEST_SKIP() << "the agent is not built";
        // Every test starts from settings that were never written.
        QFile::remove(Preferences::domainPath("com.obrenvale.Tallywick"));
        QFile::remove(Preferences::domainPath("com.apple.screencapture"));
        Preferences::resetCache();
        QFile::remove(AgentProcess::logFilePath());
        shots = tw::test::makeTempDir("shots");
        Preferences::setAppValue("location", shots, "com.apple.screencapture");
        Preferences::appSynchronize("com.apple.screencapture");
        storeValue("showTallywickWindow", false);
        storeValue("allowAgentToRunInBackground", true);
        storeValue("showMenuIcon", false);
    }
    QString shots;
};

TEST_F(AgentEndToEndTest, RenamesAndConvertsAScreenshotByTheRules)
{
    storeValue("autoRename", true);
    storeValue("autoRenameFormat", QStringLiteral("Shot :$Counter3$"));
    storeValue("autoRenameCount", QVariant(qlonglong(0)));
    storeValue("autoReformat", true);
    storeValue("autoReformatExtension", QStringLiteral("jpg"));

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    // Monitoring starts in a later turn of the agent's loop.
    ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();

    const QString original = takeScreenshot(shots, screenshotName(1));
    const QString expected = shots + "/Shot 001.jpg";
    ASSERT_TRUE(tw::test::waitUntil([&] { return QFile::exists(expected) && !QFile::exists(original); }, 15000))
        << QDir(shots).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString() << "\n" << AgentProcess::logText().toStdString();
    QImageReader reader(expected);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(64, 40));

    // The next one gets the next counter value.
    takeScreenshot(shots, screenshotName(2));
    EXPECT_TRUE(tw::test::waitUntil([&] { return QFile::exists(shots + "/Shot 002.jpg"); }, 15000));

    EXPECT_EQ(agent.terminate(), 0);
    const QString log = AgentProcess::logText();
    EXPECT_TRUE(log.contains(QRegularExpression(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[Agent\]\[Info\] Tallywick Agent .* has finished launching on )")))
        << log.toStdString();
    EXPECT_TRUE(log.contains("[Agent][Info] Tallywick Agent is terminating")) << log.toStdString();
    // Nothing but the two results is left in the folder: no temporary or hidden files.
    EXPECT_EQ(QDir(shots).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"Shot 001.jpg", "Shot 002.jpg"}));
}

TEST_F(AgentEndToEndTest, MovesScreenshotsIntoTheChosenFolder)
{
    const QString destination = tw::test::makeTempDir("filed");
    storeValue("autoRename", true);
    storeValue("autoRenameFormat", QStringLiteral("Filed"));
    storeValue("autoMove", true);
    storeValue("autoMoveFolder", destination);
    tw::test::writeFile(destination + "/Filed.png", "an older file of the same name");

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();

    const QString original = takeScreenshot(shots, screenshotName(5));
    // The older file keeps its name and contents; the screenshot takes the next free one.
    ASSERT_TRUE(tw::test::waitUntil([&] { return QFile::exists(destination + "/Filed 1.png"); }, 15000))
        << QDir(destination).entryList().join(", ").toStdString() << AgentProcess::logText().toStdString();
    EXPECT_FALSE(QFile::exists(original));
    EXPECT_EQ(tw::test::readFile(destination + "/Filed.png"), QByteArray("an older file of the same name"));
    EXPECT_EQ(tw::test::readFile(destination + "/Filed 1.png"), pngBytes());
    agent.terminate();
}

TEST_F(AgentEndToEndTest, ACorruptScreenshotIsKeptAndTheNextIsProcessed)
{
    storeValue("autoRename", true);
    storeValue("autoRenameFormat", QStringLiteral("Converted :$Counter1$"));
    storeValue("autoRenameCount", QVariant(qlonglong(0)));
    storeValue("autoReformat", true);
    storeValue("autoReformatExtension", QStringLiteral("tiff"));

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();

    const QString broken = shots + "/" + screenshotName(3);
    tw::test::writeFile(shots + "/.broken", "this is not a PNG");
    QFile::rename(shots + "/.broken", broken);
    ASSERT_TRUE(tw::test::waitUntil([] { return AgentProcess::logText().contains("Could not create image source for"); }, 15000))
        << AgentProcess::logText().toStdString();
    EXPECT_EQ(tw::test::readFile(broken), QByteArray("this is not a PNG"));

    takeScreenshot(shots, screenshotName(4));
    EXPECT_TRUE(tw::test::waitUntil([&] {
        return QDir(shots).entryList({"Converted *.tiff"}).size() == 1;
    }, 15000)) << QDir(shots).entryList().join(", ").toStdString() << AgentProcess::logText().toStdString();
    EXPECT_TRUE(QFile::exists(broken));
    agent.terminate();
}

TEST_F(AgentEndToEndTest, TerminationEndsTheAgentWhileItConvertsACostlyPDF)
{
    // A small PDF named like a screenshot whose page takes minutes to draw.
    Preferences::setAppValue("type", QStringLiteral("pdf"), "com.apple.screencapture");
    Preferences::appSynchronize("com.apple.screencapture");
    storeValue("verboseMode", true);
    storeValue("autoReformat", true);
    storeValue("autoReformatExtension", QStringLiteral("png"));

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();

    const QString name = screenshotName(6).replace(".png", ".pdf");
    const QByteArray costly = tw::fixtures::pdfWithNestedForms(7, 10);
    tw::test::writeFile(shots + "/.costly", costly);
    QFile::rename(shots + "/.costly", shots + "/" + name);
    ASSERT_TRUE(tw::test::waitUntil([&] { return AgentProcess::logText().contains(" *** " + name + " ***"); }, 15000))
        << AgentProcess::logText().toStdString();
    tw::test::waitUntil([] { return false; }, 300); // the drawing is under way

    // Well before the drawing's own time limit ends it.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(agent.terminate(3000), 0) << AgentProcess::logText().toStdString();
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(tw::test::readFile(shots + "/" + name), costly);
    EXPECT_EQ(QDir(shots).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
}

// Another program holds the settings' lock (a program stopped in its save) when a screenshot
// arrives: the agent's worker waits its turn for it, and a quit ends that wait. The screenshot
// stays as it came and the settings file as it was. A hang-up (a terminal closed, a session
// ended) quits as SIGTERM does.
class QuitsWhileAnotherProgramHoldsTheSettingsLock : public AgentEndToEndTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        AgentEndToEndTest::SetUp();
        if (IsSkipped())
            return;
        storeValue("verboseMode", true);
        storeValue("autoRename", true);
        storeValue("autoRenameFormat", QStringLiteral("Renamed"));
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
        ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();
        holder = std::make_unique<tw::test::ForeignLockHolder>(settings + ".lock", 300);
        ASSERT_TRUE(holder->started());
    }
    const QString settings = Preferences::domainPath("com.obrenvale.Tallywick");
    AgentProcess agent;
    std::unique_ptr<tw::test::ForeignLockHolder> holder;
};

TEST_P(QuitsWhileAnotherProgramHoldsTheSettingsLock, ThroughTheQuitPath)
{
    const QByteArray settingsBefore = tw::test::readFile(settings); // no one writes it now
    const QString name = screenshotName(9);
    const QString shot = takeScreenshot(shots, name);
    // Recognised, and then queued for the lock: the worker is in its wait.
    ASSERT_TRUE(tw::test::waitUntil([&] {
        return AgentProcess::logText().contains(" *** " + name + " ***") && holder->isAwaitedBy(agent.pid());
    }, 15000)) << AgentProcess::logText().toStdString();

    // A bound against a hang only: the holder keeps the lock for minutes.
    EXPECT_EQ(agent.terminate(15000, GetParam()), 0) << AgentProcess::logText().toStdString();
    EXPECT_TRUE(holder->holds());
    EXPECT_TRUE(AgentProcess::logText().contains("Leaving " + shot + " as it is because the program is quitting"))
        << AgentProcess::logText().toStdString();
    EXPECT_TRUE(AgentProcess::logText().contains("[Agent][Info] Tallywick Agent is terminating"))
        << AgentProcess::logText().toStdString();
    EXPECT_EQ(tw::test::readFile(shot), pngBytes());
    EXPECT_EQ(QDir(shots).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
    EXPECT_EQ(tw::test::readFile(settings), settingsBefore);
    EXPECT_EQ(QDir(QFileInfo(settings).absolutePath()).entryList({"*.tmp-*", "*.corrupt-*"}, QDir::Files | QDir::Hidden),
              QStringList());
}

// A quit while the watcher works through a backlog: a hundred screenshots linked into the
// folder at once settle together, and the first of them waits for the lock. The quit ends at
// once, nothing is handed on after its terminating line, and every screenshot stays as it
// came, for the next start.
TEST_P(QuitsWhileAnotherProgramHoldsTheSettingsLock, WithABacklogQueuedAtOnceHandingOnNothingMore)
{
    // Made beside the folder and linked in: each name arrives complete but unannounced by a
    // close, so all of them settle in one pass of the watcher.
    const QString staging = tw::test::makeTempDir("staging");
    QStringList names;
    for (int i = 0; i < 100; ++i) {
        const QString name = QStringLiteral("Screenshot %1 at 11.%2.%3.png")
                                 .arg(QDate::currentDate().toString("yyyy-MM-dd"))
                                 .arg(i / 60, 2, 10, QLatin1Char('0'))
                                 .arg(i % 60, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(tw::test::writeFile(staging + "/" + name, pngBytes()));
        names << name;
    }
    for (const QString& name : names)
        ASSERT_EQ(::link(QFile::encodeName(staging + "/" + name).constData(), QFile::encodeName(shots + "/" + name).constData()), 0)
            << strerror(errno);
    ASSERT_TRUE(tw::test::waitUntil([&] {
        return AgentProcess::logText().contains(" *** ") && holder->isAwaitedBy(agent.pid());
    }, 15000)) << AgentProcess::logText().toStdString();

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(agent.terminate(15000, GetParam()), 0) << AgentProcess::logText().toStdString();
    EXPECT_LT(timer.elapsed(), 1000);
    const QString log = AgentProcess::logText();
    const qsizetype terminating = log.indexOf("[Agent][Info] Tallywick Agent is terminating");
    ASSERT_GE(terminating, 0) << log.toStdString();
    EXPECT_FALSE(log.mid(terminating).contains(" *** ")) << log.mid(terminating).toStdString();
    EXPECT_EQ(log.count(" *** "), 1) << "only the screenshot that waits for the lock was handed on";
    QStringList left = QDir(shots).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    names.sort();
    EXPECT_EQ(left, names);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitsWhileAnotherProgramHoldsTheSettingsLock, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGHUP ? "SIGHUP" : "SIGTERM"); });

// A screenshot copied in under its final name from a slow source: the agent waits until the
// copy is done, whatever it does with the file, also when the writer pauses with the file
// open for longer than a file takes to settle.
struct SlowCopyCase {
    const char* name;
    enum Rule { MoveToAnotherFileSystem, Convert, Rename, HandOff } rule;
    int pieces = 10;
    int pauseMs = 220;
};

void PrintTo(const SlowCopyCase& c, std::ostream* os)
{
    *os << c.name;
}

// How many pixels of `image` are within a small distance of `colour`.
int pixelsNear(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += tw::fixtures::colourDistance(image.pixel(x, y), colour) <= 16;
    return count;
}

class SlowlyCopiedScreenshot : public AgentEndToEndTest, public ::testing::WithParamInterface<SlowCopyCase> {};

TEST_P(SlowlyCopiedScreenshot, IsProcessedWhole)
{
    const QString name = screenshotName(9);
    const QString original = shots + "/" + name;
    QString result;
    std::optional<tw::test::TmpfsMount> filed;
    AgentProcess agent;
    switch (GetParam().rule) {
    case SlowCopyCase::MoveToAnotherFileSystem:
        filed.emplace();
        if (!filed->isMounted())
            GTEST_SKIP() << tw::test::TmpfsMount::SkipReason;
        storeValue("autoMove", true);
        storeValue("autoMoveFolder", filed->path());
        result = filed->path() + "/" + name;
        break;
    case SlowCopyCase::Convert:
        storeValue("autoReformat", true);
        storeValue("autoReformatExtension", QStringLiteral("jpg"));
        result = QString(original).replace(".png", ".jpg");
        break;
    case SlowCopyCase::Rename:
        storeValue("autoRename", true);
        storeValue("autoRenameFormat", QStringLiteral("Renamed"));
        result = shots + "/Renamed.png";
        break;
    case SlowCopyCase::HandOff:
        // The renaming window of the main application the agent launches, on the X server.
        if (const QString reason = tw::test::AppProcess::unavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        if (QStandardPaths::findExecutable("import").isEmpty())
            GTEST_SKIP() << "ImageMagick's import is not installed";
        storeValue("showTallywickWindow", true);
        storeValue("hasAskedToStartAtLogIn", true);
        storeValue("desktopEntryInstallDontAsk", true);
        agent.useTestDisplay();
        break;
    }
    const auto app = [] { return BusName::ownerProcessId(QStringLiteral("com.obrenvale.Tallywick")); };
    const auto window = [&] { return app() ? tw::test::AppProcess::windowWithTitle(app(), name) : QString(); };
    const auto processed = [&] {
        return GetParam().rule == SlowCopyCase::HandOff ? !window().isEmpty() : QFile::exists(result) && !QFile::exists(original);
    };
    const auto quitApp = qScopeGuard([&] {
        if (const qint64 pid = app())
            ::kill(pid_t(pid), SIGTERM);
        tw::test::waitUntil([&] { return !app(); }, 10000);
    });
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();

    const QImage image = tw::fixtures::quadrantsImage(QSize(320, 200));
    const QByteArray bytes = tw::fixtures::encodeImage(image, "png");
    ASSERT_TRUE(tw::test::writeSlowly(original, bytes, GetParam().pieces, GetParam().pauseMs, [&](int pieces) {
        EXPECT_FALSE(processed()) << "processed with " << pieces << " of " << GetParam().pieces << " pieces written";
    }));
    ASSERT_TRUE(tw::test::waitUntil(processed, 15000))
        << QDir(shots).entryList().join(", ").toStdString() << "\n" << AgentProcess::logText().toStdString();
    switch (GetParam().rule) {
    case SlowCopyCase::Convert: {
        QImageReader reader(result);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        const QImage converted = reader.read();
        ASSERT_EQ(converted.size(), image.size());
        // The last rows too: a conversion of a part would leave them empty.
        for (const QPoint at : {QPoint(20, 20), QPoint(300, 20), QPoint(20, 190), QPoint(300, 190)})
            EXPECT_LE(tw::fixtures::colourDistance(converted.pixel(at), image.pixel(at)), 16) << at.x() << "," << at.y();
        break;
    }
    case SlowCopyCase::HandOff: {
        // Every quadrant on the screen, the lower ones too: not a warning icon, not a top part.
        QImage shown;
        const QRgb quadrants[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
        const bool whole = tw::test::waitUntil([&] {
            shown = tw::test::AppProcess::captureWindow(window());
            return std::all_of(std::begin(quadrants), std::end(quadrants), [&](QRgb q) { return pixelsNear(shown, q) > 4000; });
        }, 10000);
        EXPECT_TRUE(whole) << "red " << pixelsNear(shown, quadrants[0]) << ", green " << pixelsNear(shown, quadrants[1])
                           << ", blue " << pixelsNear(shown, quadrants[2]) << " of " << shown.width() << "x" << shown.height();
        EXPECT_EQ(tw::test::readFile(original), bytes);
        break;
    }
    default:
        EXPECT_EQ(tw::test::readFile(result), bytes);
    }
    EXPECT_FALSE(AgentProcess::logText().contains("Could not auto process")) << AgentProcess::logText().toStdString();
    EXPECT_EQ(agent.terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rules, SlowlyCopiedScreenshot,
                         ::testing::Values(SlowCopyCase{"MoveToAnotherFileSystem", SlowCopyCase::MoveToAnotherFileSystem},
                                           SlowCopyCase{"Convert", SlowCopyCase::Convert},
                                           SlowCopyCase{"Rename", SlowCopyCase::Rename},
                                           // Three pauses of 1.6 s with the file open.
                                           SlowCopyCase{"ConvertWithLongPauses", SlowCopyCase::Convert, 4, 1600},
                                           SlowCopyCase{"HandOffWithLongPauses", SlowCopyCase::HandOff, 4, 1600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentEndToEndTest, ASecondAgentLeavesTheFirstInCharge)
{
    AgentProcess first;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitUntilLaunched()) << first.output().toStdString();
    AgentProcess second;
    ASSERT_TRUE(second.start());
    EXPECT_TRUE(tw::test::waitUntil([&] { return !second.isRunning(); }, 10000));
    EXPECT_EQ(second.terminate(), 0);
    EXPECT_TRUE(first.isRunning());
    EXPECT_EQ(BusName::ownerProcessId("com.obrenvale.TallywickAgent"), first.pid());
    EXPECT_EQ(first.terminate(), 0);
}

TEST_F(AgentEndToEndTest, QuitsAtLaunchWhenItMayNotRunInTheBackground)
{
    storeValue("allowAgentToRunInBackground", false);
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(tw::test::waitUntil([&] { return !agent.isRunning(); }, 10000));
    EXPECT_TRUE(AgentProcess::logText().contains(
        "[Agent][Info] Tallywick Agent has not been authorized to run in the background.  Terminating now."))
        << AgentProcess::logText().toStdString();
    EXPECT_FALSE(AgentProcess::logText().contains("has finished launching"));
}

// The user edits the shared settings by hand, with an editor that saves in place, while
// screenshots arrive: the agent keeps the last good rules while the file is half written,
// leaves the file where it is, and follows the new rules once the save is complete.
TEST_F(AgentEndToEndTest, AHalfSavedSettingsFileKeepsTheLastRules)
{
    storeValue("autoRename", true);
    storeValue("autoRenameFormat", QStringLiteral("Renamed"));
    const QString settings = Preferences::domainPath("com.obrenvale.Tallywick");
    QVariantMap edited = PropertyList::fromData(tw::test::readFile(settings)).toMap();
    ASSERT_FALSE(edited.isEmpty());
    edited.insert("autoRenameFormat", QStringLiteral("Edited"));
    const QByteArray newText = PropertyList::toXml(edited);

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();
    takeScreenshot(shots, screenshotName(6));
    ASSERT_TRUE(tw::test::waitUntil([&] { return QFile::exists(shots + "/Renamed.png"); }, 15000))
        << AgentProcess::logText().toStdString();

    QFile editor(settings);
    ASSERT_TRUE(editor.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray firstPart = newText.left(newText.size() / 2);
    ASSERT_EQ(editor.write(firstPart), firstPart.size());
    ASSERT_TRUE(editor.flush());
    takeScreenshot(shots, screenshotName(7));
    ASSERT_TRUE(tw::test::waitUntil([&] { return QFile::exists(shots + "/Renamed 1.png"); }, 15000))
        << QDir(shots).entryList().join(", ").toStdString() << "\n" << AgentProcess::logText().toStdString();
    EXPECT_EQ(tw::test::readFile(settings), firstPart) << "the half-saved file stays where the editor writes it";
    EXPECT_TRUE(QDir(QFileInfo(settings).absolutePath()).entryList({"*.corrupt-*"}).isEmpty());
    EXPECT_TRUE(AgentProcess::logText().contains("is damaged")) << AgentProcess::logText().toStdString();

    ASSERT_EQ(editor.write(newText.mid(firstPart.size())), newText.size() - firstPart.size());
    editor.close();
    takeScreenshot(shots, screenshotName(8));
    EXPECT_TRUE(tw::test::waitUntil([&] { return QFile::exists(shots + "/Edited.png"); }, 15000))
        << QDir(shots).entryList().join(", ").toStdString() << "\n" << AgentProcess::logText().toStdString();
    EXPECT_EQ(agent.terminate(), 0);
    EXPECT_EQ(tw::test::readFile(settings), newText);
}

// The screenshot tool's settings changed while the agent was not running: the next launch
// watches the new folder and recognises the new names.
TEST_F(AgentEndToEndTest, TheScreenshotToolsSettingsApplyAtTheNextLaunch)
{
    storeValue("autoRename", true);
    storeValue("autoRenameFormat", QStringLiteral("Filed"));
    {
        AgentProcess agent;
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
        ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();
        EXPECT_EQ(agent.terminate(), 0);
    }
    const QString other = tw::test::makeTempDir("othershots");
    const QString settings = Preferences::domainPath("com.apple.screencapture");
    tw::test::writeFile(settings + ".new", PropertyList::toXml(QVariantMap{{"location", other}, {"type", QStringLiteral("jpg")},
                                                                            {"name", QStringLiteral("Capture")}, {"include-date", false}}));
    ASSERT_TRUE(QFile::remove(settings));
    ASSERT_TRUE(QFile::rename(settings + ".new", settings));

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    ASSERT_TRUE(agent.waitUntilWatching(other)) << AgentProcess::logText().toStdString();
    tw::test::writeFile(other + "/.Capture.jpg-tmp", pngBytes());
    QFile::rename(other + "/.Capture.jpg-tmp", other + "/Capture.jpg");
    EXPECT_TRUE(tw::test::waitUntil([&] { return QFile::exists(other + "/Filed.jpg"); }, 15000))
        << QDir(other).entryList().join(", ").toStdString() << "\n" << AgentProcess::logText().toStdString();
    EXPECT_EQ(agent.terminate(), 0);
}

} // namespace
