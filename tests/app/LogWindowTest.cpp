/*
 * Tests the log window, which shows the agent's log file whole, then adds what is appended, and
 * switches to a new file when told the old one was archived. The tests write or append bytes to
 * that file and wait until the text view shows the expected text. LogTextFormatter cuts over-long
 * lines into pieces of at most MaxPieceLength units and shows NUL bytes as visible marks.
 * Utf8ChunkDecoder holds back a UTF-8 sequence cut at the end of a read until its remaining bytes
 * arrive. Both are checked to give the same output however their input is split.
 */
#include "app/log/LogTextFormatter.h"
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
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <ctime>

using namespace tw::test;

namespace {

// Opening in append mode for each call puts the bytes at the end, as a writer that appends to the
// log would. A failing ASSERT here returns from this helper only, and the test then fails on the
// text it waits for.
void appendTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class LogWindowTest : public ::testing::Test {
protected:
    // Sets the bundle before asking for the log path. The folder is made and any leftover file
    // removed, so each test starts with no log file.
    void SetUp() override
    {
        Bundle::setMainBundlePath(bundlePath());
        path = OVTWLogWindowController::logFilePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
    }
    // Archive files a test makes are not removed here, so each test removes its own.
    void TearDown() override { QFile::remove(path); }

    // A controller whose window is loaded (as showing it would), with the first read done.
    std::unique_ptr<OVTWLogWindowController> openWindow()
    {
        // The window is loaded and sized before it is shown; showing it does the first read of the
        // file.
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
    // The file sits under XDG_DATA_HOME, which the test environment sets.
    EXPECT_EQ(path, qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tallywick/Logs/Tallywick log.txt"));
}

TEST_F(LogWindowTest, ShowsTheWholeFileThenFollowsItWithoutPolling)
{
    ASSERT_TRUE(writeFile(path, "first line\nsecond line\n"));
    auto c = openWindow();
    EXPECT_EQ(c->window()->windowTitle(), QStringLiteral("Tallywick Log"));
    EXPECT_EQ(c->revealButton()->text(), QStringLiteral("Reveal Log in Finder"));
    // The whole existing file is shown before anything is appended.
    ASSERT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("first line\nsecond line\n"); }));

    appendTo(path, "third line\n");
    EXPECT_TRUE(waitUntil([&] { return text(*c).endsWith(QStringLiteral("second line\nthird line\n")); }));

    // Idle while nothing is written: the process spends next to no CPU time.
    timespec before {}, after {};
    // CPU time of the whole test process over one idle second: for example, 0 s and 2,500,000 ns
    // between readings gives 2.5 ms. Anything at or above 100 ms fails.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    // A predicate that never holds makes waitUntil simply run the event loop for the full second.
    waitUntil([] { return false; }, 1000);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 100.0) << "the window busies the processor while the log is idle";
    // Nothing is shown twice during the idle time.
    EXPECT_EQ(text(*c), QStringLiteral("first line\nsecond line\nthird line\n"));
}

TEST_F(LogWindowTest, CharacterSplitAcrossWritesIsShownWhole)
{
    ASSERT_TRUE(writeFile(path, ""));
    auto c = openWindow();
    // In UTF-8, é is bytes 3–4, the dash bytes 6–8 and the camera bytes 10–13, so the cuts at 4, 8
    // and 11 each fall inside one character.
    const QByteArray line = QStringLiteral("caf\u00e9 \u2014 \U0001F4F7 done\n").toUtf8();
    // Cut inside é, inside the dash and inside the four-byte camera.
    const QList<int> cuts = {4, 8, 11, int(line.size())};
    int from = 0;
    for (int cut : cuts) {
        appendTo(path, line.mid(from, cut - from));
        from = cut;
        // The pause lets the window read each part on its own, rather than all parts at once.
        waitUntil([&] { return false; }, 150);
    }
    EXPECT_TRUE(waitUntil([&] { return text(*c) == QString::fromUtf8(line); }));
    // A replacement character would mean a part was decoded before its sequence was complete.
    EXPECT_FALSE(text(*c).contains(QChar::ReplacementCharacter));
}

TEST_F(LogWindowTest, ArchivedFileContinuesBehindTheOldTextOnlyOnce)
{
    ASSERT_TRUE(writeFile(path, "old 1\n"));
    auto c = openWindow();
    ASSERT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("old 1\n"); }));

    // The roll is reported before the agent has moved the old file away: nothing is read twice.
    appendTo(path, "old 2\n");
    // The report comes before the file is renamed; the text must stay as two lines, with "old 2"
    // not read twice.
    c->handleDidArchiveLogFile();
    ASSERT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("old 1\nold 2\n"); }));

    // The agent moves the rolled file to its archive name and starts a new one.
    const QString archive = QFileInfo(path).absolutePath() + QStringLiteral("/Tallywick log 05-14 09.03.27.412.txt");
    ASSERT_TRUE(QFile::rename(path, archive));
    // Lines written to the archive after the rename must still appear, before the new file's
    // lines.
    appendTo(archive, "old 3\n");
    ASSERT_TRUE(writeFile(path, "new 1\n"));
    EXPECT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("old 1\nold 2\nold 3\nnew 1\n"); }));

    // A late report about the same archiving finds the file already followed.
    c->handleDidArchiveLogFile();
    appendTo(path, "new 2\n");
    EXPECT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("old 1\nold 2\nold 3\nnew 1\nnew 2\n"); }));
    // The pause gives any duplicate read time to appear before the final check.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(text(*c), QStringLiteral("old 1\nold 2\nold 3\nnew 1\nnew 2\n"));
    // TearDown removes only the live file, so the archive is removed here.
    QFile::remove(archive);
}

TEST_F(LogWindowTest, ReportWhenTheFileIsAlreadyNewSwitchesAtOnce)
{
    ASSERT_TRUE(writeFile(path, "a\n"));
    auto c = openWindow();
    ASSERT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("a\n"); }));
    // The file is replaced before the report comes; the report must then start reading the new
    // file at once.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(writeFile(path, "b\n"));
    c->handleDidArchiveLogFile();
    EXPECT_TRUE(waitUntil([&] { return text(*c) == QStringLiteral("a\nb\n"); }));
}

TEST_F(LogWindowTest, WithoutAFileTheWindowStaysEmptyUntilAReport)
{
    auto c = openWindow();
    // With no file when the window opens, the window follows nothing.
    EXPECT_FALSE(c->isFollowingFile());
    ASSERT_TRUE(writeFile(path, "late\n"));
    // A file that appears later is not picked up within 300 ms without a report.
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
    // Bytes that are not valid UTF-8 make the window read the file again; the good line must stay
    // first, and the bad line must still appear.
    appendTo(path, QByteArray("bad \xff\xfe here\n"));
    EXPECT_TRUE(waitUntil([&] { return text(*c).contains(QStringLiteral("here")); }));
    EXPECT_TRUE(text(*c).startsWith(QStringLiteral("good\n")));
    appendTo(path, "after\n");
    // Appending must go on working after that reload.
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
    // After the first read the view is scrolled to the bottom.
    EXPECT_EQ(bar->value(), bar->maximum()) << "the first chunk scrolls to the end";

    appendTo(path, "line 400\n");
    ASSERT_TRUE(waitUntil([&] { return text(*c).endsWith(QStringLiteral("line 400\n")); }));
    EXPECT_EQ(bar->value(), bar->maximum());

    // Moving the scroll bar away from the bottom must stop the view from following new lines.
    bar->setValue(bar->maximum() / 2);
    const int parked = bar->value();
    appendTo(path, "line 401\n");
    ASSERT_TRUE(waitUntil([&] { return text(*c).endsWith(QStringLiteral("line 401\n")); }));
    EXPECT_EQ(bar->value(), parked);
}

TEST_F(LogWindowTest, LongLinesAndNulBytesAreShownWholeInBoundedBlocks)
{
    // One text block of a line without break points costs the layout the square of its length.
    const QByteArray letters(20000, 'x');
    const QByteArray nuls(20000, '\0');
    struct Case {
        const char* what;
        QByteArray atOpening;
        QList<QByteArray> appended;  // written one by one after the window shows the file
        QString shown;               // the text, apart from where long lines are cut
    } cases[] = {
        {"a long line in the file", "before\n" + letters + "\nafter\n", {},
         QString::fromLatin1("before\n" + letters + "\nafter\n")},
        {"a long line written in parts", "before\n", {letters.left(3000), letters.mid(3000, 7000), letters.mid(10000) + "\nafter\n"},
         QString::fromLatin1("before\n" + letters + "\nafter\n")},
        {"a run of NUL bytes", "before\n" + nuls + "after\n", {},
         QStringLiteral("before\n[20000 NUL bytes]after\n")},
        {"a few NUL bytes", "before\n", {QByteArray("a\0\0b\n", 5)}, QStringLiteral("before\na^@^@b\n")},
        // Not UTF-8: the whole file is read again in place of what was shown.
        {"a long line after a bad byte", "before\n", {"bad \xff\n" + letters + "\nafter\n"},
         QString::fromUtf8("before\nbad \xff\n" + letters + "\nafter\n")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(writeFile(path, k.atOpening));
        // Each case gets a new window and a rewritten file; the previous window is destroyed at
        // the end of the loop body.
        auto c = openWindow();
        ASSERT_TRUE(waitUntil([&] { return !text(*c).isEmpty(); }));
        for (const QByteArray& part : k.appended) {
            appendTo(path, part);
            // The pause lets the window read each part on its own, so a long line arrives across
            // several reads.
            waitUntil([] { return false; }, 150);
        }
        // Newlines are removed before comparing, because cutting long lines adds breaks that the
        // file does not have.
        const auto unbroken = [](QString t) { return t.remove(u'\n'); };
        ASSERT_TRUE(waitUntil([&] { return unbroken(text(*c)) == unbroken(k.shown); }))
            << text(*c).size() << " characters shown";
        for (QTextBlock block = c->textView()->document()->begin(); block.isValid(); block = block.next())
            EXPECT_LE(block.length() - 1, LogTextFormatter::MaxPieceLength) << "block " << block.blockNumber();
        // Every line of the file starts a line of its own.
        for (const QString& line : k.shown.split(u'\n'))
            EXPECT_TRUE(text(*c).startsWith(line.left(10)) || text(*c).contains(u'\n' + line.left(10)));
    }
}

// Rows: sizes 100 and 3 are clamped to 64 and 8, and 12 stays. An unknown family gives the
// fixed-width font at 9 points, not the stored 20. The default name gives the fixed-width font at
// the stored size, clamped to the same bounds.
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
        // The default name, a font of another platform, is the fixed-width font at the stored size.
        {QStringLiteral("Monaco"), 14, QString(), 14},
        {QStringLiteral("Monaco"), 100, QString(), 64},
        {QStringLiteral("Monaco"), 3, QString(), 8},
    };
    for (const Case& k : cases) {
        // Where that family is installed, its rows would expect the fixed-width font wrongly, so
        // they are skipped.
        if (k.name == QStringLiteral("Monaco") && QFontDatabase::hasFamily(k.name))
            continue;  // installed here: it is the family named, as in the first rows
        defaults.setObject(k.name, DefaultsKey::logFontName);
        defaults.setObject(QVariant(qlonglong(k.size)), DefaultsKey::logFontSize);
        const QFont font = OVTWLogWindowController::logFont();
        const QString expected = k.family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family() : k.family;
        EXPECT_EQ(font.family(), expected) << k.name.toStdString();
        EXPECT_EQ(font.pointSize(), k.points) << k.name.toStdString() << " " << k.size;
    }
    // The keys are removed so later tests read the default font.
    defaults.removeObjectForKey(DefaultsKey::logFontName);
    defaults.removeObjectForKey(DefaultsKey::logFontSize);
}

// What the window's document shows for formatted pieces appended one by one, as it appends reads.
QString shownInDocument(const QStringList& pieces)
{
    // Each piece is inserted at the end in its own call, as the window inserts reads. This matters
    // because a CR and an LF inserted in separate calls count as two breaks.
    QTextDocument document;
    QTextCursor cursor(&document);
    for (const QString& piece : pieces) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(piece);
    }
    return document.toPlainText();
}

// Lengths are measured between '\n' characters only. So in "line ends of every kind", the last
// entry spans the c run, the paragraph separator and the d run, 2*max+1 units.
TEST(LogTextFormatterTest, CutsLongLinesAtTheSamePlacesHoweverTheyArrive)
{
    constexpr qsizetype max = LogTextFormatter::MaxPieceLength;
    const QString camera = QStringLiteral("\U0001F4F7");
    struct Case {
        const char* what;
        QString text;
        QList<qsizetype> lineLengths;  // of the formatted text, in UTF-16 units
    } cases[] = {
        {"a line of the longest length", QString(max, u'a'), {max}},
        {"one character more", QString(max + 1, u'a'), {max, 1}},
        {"a long line between short ones", "ab\n" + QString(2 * max + 5, u'a') + "\ncd", {2, max, max, 5, 2}},
        {"line ends of every kind", QString(max, u'a') + "\r\n" + QString(max, u'b') + "\r" + QString(max, u'c') + QChar::ParagraphSeparator + QString(max, u'd'),
         {max, max, 2 * max + 1}},
        // The document takes a CR and a LF for two breaks when they are inserted apart.
        {"a CR LF pair and a lone CR each end one line", "one\r\ntwo\rthree\r\n", {3, 3, 5, 0}},
        // A pair that would straddle the cut goes whole into the next piece.
        {"characters outside the BMP", u'x' + camera.repeated(max / 2 + 3), {max - 1, 8}},
        {"counted NUL runs are part of the line", QString(max - 3, u'a') + QString(40, QChar(0)) + "b", {max - 3, 15}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LogTextFormatter whole;
        const QString formatted = whole.format(k.text);
        QList<qsizetype> lengths;
        for (const QStringView line : QStringView(formatted).split(u'\n'))
            lengths.append(line.size());
        const auto withoutBreaks = [](QString t) { return t.remove(u'\n').remove(u'\r'); };
        if (k.text.contains(QChar(0)))
            EXPECT_EQ(formatted.split(u'\n').last(), QStringLiteral("[40 NUL bytes]b"));
        else
            EXPECT_EQ(withoutBreaks(formatted), withoutBreaks(k.text));
        EXPECT_TRUE(formatted.isValidUtf16());
        EXPECT_EQ(lengths, k.lineLengths);
        const QString wholeShown = shownInDocument({formatted});

        // The same text in parts of every size, each ending on a whole character.
        for (const qsizetype step : {qsizetype(1), qsizetype(7), max - 1, max, max + 3}) {
            LogTextFormatter parts;
            QStringList pieces;
            for (qsizetype from = 0; from < k.text.size();) {
                qsizetype to = std::min(from + step, k.text.size());
                // A cut must not separate the two halves of a surrogate pair, so a low surrogate
                // is pulled into this part.
                if (to < k.text.size() && k.text.at(to).isLowSurrogate())
                    ++to;
                while (to < k.text.size() && k.text.at(to).isNull() && k.text.at(to - 1).isNull())
                    ++to;  // a NUL run split between reads is counted in two markers
                pieces << parts.format(k.text.mid(from, to - from));
                from = to;
            }
            // The formatter carries the current line length from one call to the next, so pieces
            // joined together must equal the text formatted in one go.
            EXPECT_EQ(pieces.join(QString()), formatted) << "in parts of " << step;
            // The document must also show the pieces exactly as it shows the whole.
            EXPECT_EQ(shownInDocument(pieces), wholeShown) << "in parts of " << step;
        }
    }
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
    // Rows: a two-byte lead with no continuation holds back 1 byte, a three-byte lead with one
    // continuation holds back 2, and a four-byte lead with two holds back 3. Complete text and
    // empty input hold back nothing.
    for (const Case& k : cases)
        EXPECT_EQ(Utf8ChunkDecoder::incompleteTailLength(k.bytes), k.tail) << k.bytes.toHex().toStdString();

}

// Whatever the reads' boundaries, the text is that of the whole file, bad bytes included.
TEST(Utf8ChunkDecoderTest, AnySplitGivesTheTextOfTheWhole)
{
    const struct {
        const char* what;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"characters of two, three and four bytes", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xb7 end\n", true},
        {"a bad byte before a character of three bytes", "bad \xff here \xe2\x80\x94 after\n", false},
        {"Latin-1 text", "caf\xe9 \xb5s\n", false},
        {"a sequence cut short in the middle", "cut \xe2\x80 then \xc3\xa9\n", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Utf8ChunkDecoder whole;
        bool wholeValid = true;
        // The whole input decoded in one call is the reference text, and the validity it reports
        // is the reference flag.
        const QString expected = whole.decode(k.bytes, &wholeValid);
        EXPECT_EQ(wholeValid, k.valid);
        // Every input ends with a complete character, so nothing is left held back.
        EXPECT_TRUE(whole.heldBack().isEmpty());
        // Cut in two at every place, and byte by byte.
        QList<QList<QByteArray>> splits;
        // Two chunks split at every byte boundary, then one chunk per byte.
        for (qsizetype at = 1; at < k.bytes.size(); ++at)
            splits.append({k.bytes.left(at), k.bytes.mid(at)});
        QList<QByteArray> bytes;
        for (char c : k.bytes)
            bytes.append(QByteArray(1, c));
        splits.append(bytes);
        for (const QList<QByteArray>& chunks : splits) {
            Utf8ChunkDecoder decoder;
            QString text;
            bool allValid = true;
            for (const QByteArray& chunk : chunks) {
                bool valid = true;
                text += decoder.decode(chunk, &valid);
                // Validity is combined across chunks, so one bad chunk marks the whole input as
                // invalid, as a single decode does.
                allValid = allValid && valid;
            }
            EXPECT_EQ(text, expected) << "first chunk " << chunks.first().toHex().toStdString();
            EXPECT_EQ(allValid, k.valid) << "first chunk " << chunks.first().toHex().toStdString();
        }
    }
}

}  // namespace
