#include "app/log/OVTWLogWindowController.h"
#include "app/log/Utf8ChunkDecoder.h"

#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "platform/settings/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <ctime>

using namespace tw::test;

namespace {

void appendTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bundle::setMainBundlePath(bundlePath());
        path = OVTWLogWindowController::logFilePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
    }
    void TearDown() override { QFile::remove(path); }

    // A controller whose window is loaded (as showing it would), with the first read done.
    std::unique_ptr<OVTWLogWindowController> openWindow()
    {
        auto controller = std::make_unique<OVTWLogWindowController>();
        EXPECT_TRUE(controller->loadWindow());
        controller->window()->resize(600, 300);
        controller->showWindow();
        return controller;
    }
    QString text(OVTWLogWindowController& c) const { return c.textView()->toPlainText(); }

    QString path;
};

TEST_F(LogWindowTest, LogFileIsTheAgentsFileInTheDataHome)
{
    EXPECT_EQ(path, qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tallywick/Logs/Tallywick log.txt"));
}

TEST_F(LogWindowTest, ShowsTheWholeFileThenFollowsItWithoutPolling)
{
    ASSERT_TRUE(writeFile(path, "first line\nsecond line\n"));
    auto c = openWindow();
    EXPECT_EQ(c->window()->windowTitle(), QStringLiteral("Tallywick Log"));
    EXPECT_EQ(c->revealButton()->text(), QStringLiteral("Reveal Log in Finder"));
    ASSERT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("first line\nsecond line\n"); }));

    appendTo(path, "third line\n");
    EXPECT_TRUE(waitUntil([&] { return text(*c).endsWith(QStringLiteral("second line\nthird line\n")); }));

    // Idle while nothing is written: the process spends next to no CPU time.
    timespec before {}, after {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    waitUntil([] { return false; }, 1000);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 100.0) << "the window busies the processor while the log is idle";
    EXPECT_EQ(text(*c), QStringLiteral("first line\nsecond line\nthird line\n"));
}

TEST_F(LogWindowTest, CharacterSplitAcrossWritesIsShownWhole)
{
    ASSERT_TRUE(writeFile(path, ""));
    auto c = openWindow();
    const QByteArray line = QStringLiteral("caf\u00e9 \u2014 \U0001F4F7 done\n").toUtf8();
    // Cut inside é, inside the dash and inside the four-byte camera.
    const QList<int> cuts = {4, 8, 11, int(line.size())};
    int from = 0;
    for (int cut : cuts) {
        appendTo(path, line.mid(from, cut - from));
        from = cut;
        waitUntil([&] { return false; }, 150);
    }
    EXPECT_TRUE(waitUntil([&] { return text(*c) == QString::fromUtf8(line); }));
    EXPECT_FALSE(text(*c).contains(QChar::ReplacementCharacter));
}

TEST_F(LogWindowTest, ArchivedFileContinuesBehindTheOldTextOnlyOnce)
{
    ASSERT_TRUE(writeFile(path, "old 1\n"));
    auto c = openWindow();
    ASSERT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("old 1\n"); }));

    // The roll is reported before the agent has moved the old file away: nothing is read twice.
    appendTo(path, "old 2\n");
    c->handleDidArchiveLogFile();
    ASSERT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("old 1\nold 2\n"); }));

    // The agent moves the rolled file to its archive name and starts a new one.
    const QString archive = QFileInfo(path).absolutePath() + QStringLiteral("/Tallywick log 05-14 09.03.27.412.txt");
    ASSERT_TRUE(QFile::rename(path, archive));
    appendTo(archive, "old 3\n");
    ASSERT_TRUE(writeFile(path, "new 1\n"));
    EXPECT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("old 1\nold 2\nold 3\nnew 1\n"); }));

    // A late report about the same archiving finds the file already followed.
    c->handleDidArchiveLogFile();
    appendTo(path, "new 2\n");
    EXPECT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("old 1\nold 2\nold 3\nnew 1\nnew 2\n"); }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(text(*c), QStringLiteral("old 1\nold 2\nold 3\nnew 1\nnew 2\n"));
    QFile::remove(archive);
}

TEST_F(LogWindowTest, ReportWhenTheFileIsAlreadyNewSwitchesAtOnce)
{
    ASSERT_TRUE(writeFile(path, "a\n"));
    auto c = openWindow();
    ASSERT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("a\n"); }));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(writeFile(path, "b\n"));
    c->handleDidArchiveLogFile();
    EXPECT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("a\nb\n"); }));
}

TEST_F(LogWindowTest, WithoutAFileTheWindowStaysEmptyUntilAReport)
{
    auto c = openWindow();
    EXPECT_FALSE(c->isFollowingFile());
    ASSERT_TRUE(writeFile(path, "late\n"));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(text(*c), QString());
    c->handleDidArchiveLogFile();
    EXPECT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("late\n"); }));
}

TEST_F(LogWindowTest, InvalidBytesReloadTheFileAndLoseNoLine)
{
    ASSERT_TRUE(writeFile(path, "good\n"));
    auto c = openWindow();
    ASSERT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("good\n"); }));
    appendTo(path, QByteArray("bad \xff\xfe here\n"));
    EXPECT_TRUE(waitUntil([&] { return text(*c).contains(QStringLiteral("here")); }));
    EXPECT_TRUE(text(*c).startsWith(QStringLiteral("good\n")));
    appendTo(path, "after\n");
    EXPECT_TRUE(waitUntil([&] { return text(*c).endsWith(QStringLiteral("here\nafter\n")); }));
}

TEST_F(LogWindowTest, FollowsTheEndOnlyWhileTheReaderIsThere)
{
    QByteArray many;
    for (int i = 0; i < 400; ++i)
        many += "line " + QByteArray::number(i) + "\n";
    ASSERT_TRUE(writeFile(path, many));
    auto c = openWindow();
    QScrollBar* bar = c->textView()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return text(*c).size() == many.size(); }));
    EXPECT_EQ(bar->value(), bar->maximum()) << "the first chunk scrolls to the end";

    appendTo(path, "line 400\n");
    ASSERT_TRUE(waitUntil([&] { return text(*c).endsWith(QStringLiteral("line 400\n")); }));
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(bar->maximum() / 2);
    const int parked = bar->value();
    appendTo(path, "line 401\n");
    ASSERT_TRUE(waitUntil([&] { return text(*c).endsWith(QStringLiteral("line 401\n")); }));
    EXPECT_EQ(bar->value(), parked);
}

TEST_F(LogWindowTest, FontComesFromTheSettingsWithinItsBounds)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QStringList families = QFontDatabase::families();
    if (families.isEmpty())
        GTEST_SKIP() << "no font family is installed";
    const QString installed = families.first();
    struct Case {
        QString name;
        qint64 size;
        QString family;  // empty: the system's fixed-width font
        int points;
    } cases[] = {
        {installed, 100, installed, 64},
        {installed, 3, installed, 8},
        {installed, 12, installed, 12},
        {QStringLiteral("No Such Font Family"), 20, QString(), 9},
    };
    for (const Case& k : cases) {
        defaults.setObject(k.name, DefaultsKey::logFontName);
        defaults.setObject(QVariant(qlonglong(k.size)), DefaultsKey::logFontSize);
        const QFont font = OVTWLogWindowController::logFont();
        const QString expected = k.family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family() : k.family;
        EXPECT_EQ(font.family(), expected) << k.name.toStdString();
        EXPECT_EQ(font.pointSize(), k.points) << k.name.toStdString() << " " << k.size;
    }
    defaults.removeObjectForKey(DefaultsKey::logFontName);
    defaults.removeObjectForKey(DefaultsKey::logFontSize);
}

TEST(Utf8ChunkDecoderTest, HoldsBackOnlyCutSequences)
{
    struct Case {
        QByteArray bytes;
        int tail;
    } cases[] = {
        {"abc", 0},
        {"ab\xc3", 1},
        {"ab\xc3\xa9", 0},
        {"\xe2\x80", 2},
        {"\xe2\x80\x94", 0},
        {"\xf0\x9f\x93", 3},
        {"\xf0\x9f\x93\xb7", 0},
        {"", 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Utf8ChunkDecoder::incompleteTailLength(k.bytes), k.tail) << k.bytes.toHex().toStdString();

    Utf8ChunkDecoder decoder;
    EXPECT_EQ(decoder.decode("x\xc3"), QStringLiteral("x"));
    EXPECT_EQ(decoder.decode("\xa9y"), QStringLiteral("\u00e9y"));
    EXPECT_EQ(decoder.decode("\xff"), std::nullopt);
}

}  // namespace
