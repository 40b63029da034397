/*
 * Tests the agent's log-file manager against a real folder under a temporary data home. Each case
 * starts the agent's file logger, writes lines through it, and checks which files exist, what they
 * hold, which carry the archived mark, which system-log lines appeared and how many archive
 * reports were posted. The fixture replaces the manager's clock, report delay, poster and system
 * log with hooks it controls. A case moves time by setting now, and it counts posts under a mutex
 * because they arrive after a delay from another thread. Each parameterised case runs twice: once
 * with marks in extended attributes and once with marks in sidecar files.
 */
#include "agent/AgentLogFileFormatter.h"
#include "agent/AgentLogFileManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/files/FileFaultInjection.h"
#include "platform/logging/FileLogger.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <unistd.h>

using tw::test::readFile;
using tw::test::waitUntil;
using tw::test::writeFile;

namespace {

// The size limit that the agent's logger must report, as the first case checks; other cases write
// files at and around it to decide between reusing and archiving.
constexpr qint64 MaxSize = 262144;
// The report delay of these tests: short, so that waiting it out costs little per case.
constexpr std::chrono::milliseconds ReportDelay{60};
// Name of the live log file; every other log-pattern file in the folder counts as an archive.
const QString Current = QStringLiteral("Tallywick log.txt");

// The log folder in a data home of its own, a clock the test moves, and recorders for the
// posts and the system-log lines. Param: whether the archived mark lives in sidecar files
// (file systems without user attributes) instead of extended attributes.
class LogFileManagerTest : public ::testing::TestWithParam<bool> {
protected:
    // Loop cases also call this by hand, so it must reset all per-case state: a fresh data home
    // gives a fresh logs folder, and a new alive flag detaches any report still pending from the
    // previous iteration.
    void SetUp() override
    {
        ExtendedAttributes::setForceSidecarsForTesting(GetParam());
        alive = std::make_shared<bool>(true);
        dataHome = tw::test::makeTempDir(QStringLiteral("data"));
        // The manager derives its folder from XDG_DATA_HOME, as the folder cases show, so logsDir
        // below mirrors that derivation and the real home is never touched.
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        logsDir = dataHome + QStringLiteral("/Tallywick/Logs");
        // A real current time, so a file written now starts young; cases overwrite it to age the
        // file or change archive stamps.
        now = QDateTime::currentDateTime();
    }
    void TearDown() override
    {
        // Releasing the logger and then the manager ends this case's logging before the wait that
        // lets its late reports land.
        logger.reset();
        manager.reset();
        // Let late posts of this test land here, not in the next one; any later still (a
        // loaded machine) find the fixture gone and are dropped.
        waitUntil([] { return false; }, 20);
        *alive = false;
        // Reset so that the unparameterised cases further down see the default mark storage;
        // clearing faults keeps a read-only folder from leaking into the next case.
        ExtendedAttributes::setForceSidecarsForTesting(false);
        FileFaultInjection::clearAll();
    }

    // The clock reads now at call time, so changing now between lines is how a case ages the live
    // file or picks the next archive name.
    AgentLogFileManager::Hooks hooks()
    {
        AgentLogFileManager::Hooks h;
        h.clock = [this] { return now; };
        h.reportDelay = ReportDelay;
        // The poster holds its own copy of the shared alive flag, which stays valid after the
        // fixture is gone, so a report arriving after TearDown sees false and returns without
        // touching destroyed members. Each post records its name and the milliseconds since
        // postTimer started, or -1 if the timer was never started.
        h.poster = [this, alive = alive](const QString& name) {
            if (!*alive)
                return;
            std::lock_guard lock(mutex);
            posts.push_back({name, postTimer.isValid() ? postTimer.elapsed() : -1});
        };
        // Lines also come from the logging queue, not only the test thread, hence the lock.
        h.systemLog = [this](const QString& line) {
            std::lock_guard lock(mutex);
            systemLines << line;
        };
        return h;
    }

    // The agent's set-up: the manager, a file logger with the agent's formatter and limits.
    void start()
    {
        // The manager is taken back from the logger the factory built; the cast confirms it is the
        // agent's manager before any case uses it.
        logger = AgentLogFileManager::makeAgentFileLogger(hooks());
        manager = std::dynamic_pointer_cast<AgentLogFileManager>(logger->logFileManager());
        ASSERT_TRUE(manager);
    }

    void log(const QString& text)
    {
        LogMessage m;
        m.flag = LogFlagInfo;
        m.message = text;
        // Stamps each line with the fixture clock, so file contents follow now as well.
        m.timestamp = now;
        logger->logMessage(m);
    }

    QString path(const QString& name) const { return logsDir + QLatin1Char('/') + name; }
    // QDir::Files without QDir::Hidden lists no hidden files, so sidecars never show up in
    // names().
    QStringList names() const { return QDir(logsDir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }
    QStringList archives() const
    {
        QStringList a = names();
        a.removeAll(Current);
        return a;
    }
    int postCount()
    {
        std::lock_guard lock(mutex);
        return int(posts.size());
    }
    int systemLinesContaining(const QString& text)
    {
        std::lock_guard lock(mutex);
        return int(systemLines.filter(text).size());
    }
    // Mirrors the manager's naming: 14 May 2019 09:03:27.412 gives "Tallywick log 05-14
    // 09.03.27.412.txt", which the naming case checks against archiveFileName.
    QString archiveName(const QDateTime& t) const
    {
        return QStringLiteral("Tallywick log ") + t.toString(QStringLiteral("MM-dd HH.mm.ss.zzz")) + QStringLiteral(".txt");
    }
    // Waits out the report delay and a little more, then returns the number of posts.
    int postsAfterDelay()
    {
        // The predicate never holds, so this sleeps 300 ms (60 + 240), long enough for a delayed
        // post.
        waitUntil([] { return false; }, int(ReportDelay.count()) + 240);
        return postCount();
    }

    struct Post {
        QString name;
        qint64 elapsedMs;
    };

    QString dataHome;
    QString logsDir;
    QDateTime now;
    // The manager's report outlives the manager and may come after the test ended.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::mutex mutex;
    std::vector<Post> posts;
    QStringList systemLines;
    QElapsedTimer postTimer;
    std::shared_ptr<AgentLogFileManager> manager;
    std::shared_ptr<FileLogger> logger;
};

TEST_P(LogFileManagerTest, FirstStartMakesTheFolderAndTheFirstLineTheCurrentFile)
{
    // The data home is fresh, so the Tallywick folder cannot exist before start makes it.
    ASSERT_FALSE(QFileInfo::exists(dataHome + "/Tallywick"));
    start();
    EXPECT_TRUE(QFileInfo(logsDir).isDir());
    EXPECT_EQ(systemLinesContaining("AgentLogFileManager: logsDir:\n" + logsDir), 1);
    // Making the folder does not make the live file; it appears only with the first line below.
    EXPECT_TRUE(names().isEmpty());
    EXPECT_EQ(logger->maximumFileSize(), quint64(MaxSize));
    EXPECT_EQ(logger->rollingFrequency(), 86400.0);
    EXPECT_EQ(manager->maximumNumberOfLogFiles(), 5u);

    now = QDateTime(QDate(2019, 5, 14), QTime(9, 3, 27, 412));
    log("Tallywick Agent is terminating");
    EXPECT_EQ(names(), QStringList{Current});
    EXPECT_EQ(readFile(path(Current)), "2019-05-14 09:03:27:412 [Agent][Info] Tallywick Agent is terminating\n");
    // A first file in an empty folder archives nothing, so nothing is posted.
    EXPECT_EQ(postsAfterDelay(), 0);
}

// What the first line does with the file an earlier run left behind.
struct StartCase {
    const char* label;
    qint64 size;
    qint64 ageSeconds;
    bool marked;
    // reused: whether the first line appends to the old file rather than moving it away; posts:
    // reports expected once the delay has passed.
    bool reused;
    int posts;
};

TEST_P(LogFileManagerTest, AtStartTheOldFileIsReusedOnlyWhenLiveSmallAndYoung)
{
    // Limits are probed from both sides: MaxSize - 1 bytes and one minute short of a day are
    // reused, while MaxSize bytes or exactly a day are archived. Age comes from moving the clock
    // ahead of the file's real write time.
    const StartCase cases[] = {
        {"small and young", 100, 0, false, true, 0},
        // Reused; the first line then reaches the size limit, which rolls it.
        {"just under both limits", MaxSize - 1, 86400 - 60, false, true, 1},
        {"too big", MaxSize, 0, false, false, 1},
        {"too old", 100, 86400, false, false, 1},
        // Marked by the roll of the run before, which has reported it already.
        {"already archived", 100, 0, true, false, 0},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.label);
        // SetUp and TearDown are called by hand so each case gets its own folder, alive flag and
        // fault state within this one test.
        SetUp();
        QByteArray old(c.size, 'o');
        // Ending in a line feed makes the appended line start a line of its own, so the prefix
        // check on a reused file is exact.
        old.back() = '\n';
        ASSERT_TRUE(writeFile(path(Current), old));
        if (c.marked) {
            ASSERT_TRUE(LogFileInfo::setArchived(path(Current), true));
        }
        // archivedAt is kept because the archive name comes from the clock at the moment of the
        // move.
        now = QDateTime::currentDateTime().addSecs(c.ageSeconds);
        const QDateTime archivedAt = now;
        start();

        // Started just before the first line, so post times measure from the archiving.
        postTimer.start();
        log("first");
        if (c.reused) {
            EXPECT_EQ(names(), QStringList{Current});
            EXPECT_TRUE(readFile(path(Current)).startsWith(old));
            EXPECT_TRUE(readFile(path(Current)).endsWith("[Agent][Info] first\n"));
        } else {
            // Moved to the archive name of the present moment, still marked; the line starts a new file.
            EXPECT_EQ(archives(), QStringList{archiveName(archivedAt)});
            EXPECT_EQ(readFile(path(archiveName(archivedAt))), old);
            EXPECT_TRUE(LogFileInfo::isArchivedAtPath(path(archiveName(archivedAt))));
            EXPECT_FALSE(LogFileInfo::isArchivedAtPath(path(Current)));
            EXPECT_TRUE(readFile(path(Current)).endsWith("[Agent][Info] first\n"));
            EXPECT_EQ(systemLinesContaining("AgentLogFileManager: Archive current log file to: " + archiveName(archivedAt)), 1);
            EXPECT_EQ(systemLinesContaining("AgentLogFileManager: deleteOldLogFiles"), 1);
        }
        EXPECT_EQ(postsAfterDelay(), c.posts);
        // Guarded so a missing post fails only the count check, without indexing an empty vector.
        if (c.posts > 0 && !posts.empty()) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(posts[0].name, QStringLiteral("TallywickDidArchiveLogFile"));
            // 5 ms of slack allows for timer granularity.
            EXPECT_GE(posts[0].elapsedMs, ReportDelay.count() - 5) << "posted before the report delay had passed";
        }
        TearDown();
        posts.clear();
        systemLines.clear();
    }
}

TEST_P(LogFileManagerTest, TheLineThatReachesTheSizeLimitRollsAndTheNextLineArchives)
{
    start();
    // With the 38-character prefix and the line feed, each line is about 1039 bytes, so about 253
    // lines reach the limit, well under the cap of 400 that ends the loop if no roll ever happens.
    const QString line(1000, QLatin1Char('x'));
    int written = 0;
    postTimer.start();
    // The roll marks the live file in place without renaming it, so the mark is how the loop
    // detects the roll.
    while (!LogFileInfo::isArchivedAtPath(path(Current)) && written < 400) {
        log(line);
        ++written;
    }
    // The file may pass the limit by its last line, never by more.
    const qint64 size = QFileInfo(path(Current)).size();
    EXPECT_GE(size, MaxSize);
    // One line of about 1039 bytes fits under MaxSize + 1100; a second line past the limit would
    // not.
    EXPECT_LT(size, MaxSize + 1100);
    // An empty path means the logger closed the rolled file and opens none until the next line.
    EXPECT_TRUE(logger->currentLogFilePath().isEmpty());
    EXPECT_EQ(archives(), QStringList()) << "the rolled file keeps its name until the next line";
    ASSERT_TRUE(waitUntil([&] { return postCount() == 1; }));

    // Moving the clock gives the archive a stamp that archiveName(now) can predict.
    now = now.addMSecs(1500);
    log("after the roll");
    ASSERT_EQ(archives(), QStringList{archiveName(now)});
    EXPECT_EQ(QFileInfo(path(archiveName(now))).size(), size);
    EXPECT_TRUE(readFile(path(Current)).endsWith("after the roll\n"));
    // Exactly one line: nothing carries over from the rolled file.
    EXPECT_EQ(readFile(path(Current)).count('\n'), 1);
    EXPECT_EQ(postsAfterDelay(), 1) << "making the new file after a roll is not another report";
}

// Lines another process appends to the open file count toward the limit as much as ours.
TEST_P(LogFileManagerTest, WhatOthersAppendCountsTowardTheSizeLimit)
{
    start();
    log("ours");
    // A second handle in append mode writes as another process would; its ASSERTs return only from
    // this lambda.
    const auto appendFromOutside = [&](qint64 bytes) {
        QFile other(path(Current));
        ASSERT_TRUE(other.open(QIODevice::Append));
        ASSERT_EQ(other.write(QByteArray(bytes, 'o')), bytes);
    };
    // Half the limit plus the agent's short lines stays below MaxSize; the second half pushes the
    // total a few dozen bytes past it, so the next line must roll.
    appendFromOutside(MaxSize / 2);
    log("below the limit");
    EXPECT_FALSE(logger->currentLogFilePath().isEmpty()) << "rolled before the file reached the limit";
    EXPECT_FALSE(LogFileInfo::isArchivedAtPath(path(Current)));

    appendFromOutside(MaxSize / 2);
    log("past the limit");
    EXPECT_TRUE(logger->currentLogFilePath().isEmpty()) << "a file of " << QFileInfo(path(Current)).size() << " bytes did not roll";
    // The file rolled by the line that crossed the limit keeps its name, gains the mark and ends
    // with that line.
    EXPECT_TRUE(LogFileInfo::isArchivedAtPath(path(Current)));
    EXPECT_TRUE(readFile(path(Current)).endsWith("past the limit\n"));
    EXPECT_TRUE(waitUntil([&] { return postCount() == 1; }));
}

TEST_P(LogFileManagerTest, AnOpenFileRollsAtTheRollingPeriodAndWhenMovedOrDeleted)
{
    start();
    log("one");
    // After each change, the next line must land alone in a fresh file and exactly one more report
    // must follow. archivedKept says whether an archive stays in the folder; a deleted or moved
    // file leaves none.
    const auto rollsBeforeTheNextLine = [&](const char* label, const std::function<void()>& change, bool archivedKept) {
        SCOPED_TRACE(label);
        const int before = postCount();
        const QStringList archivesBefore = archives();
        change();
        // 10 ms on, so successive archives get distinct stamps.
        now = now.addMSecs(10);
        log(label);
        // The line went to a fresh current file, holding only it.
        EXPECT_EQ(readFile(path(Current)).count('\n'), 1);
        EXPECT_TRUE(readFile(path(Current)).endsWith(QByteArray(label) + "\n"));
        EXPECT_EQ(archives().size(), archivesBefore.size() + (archivedKept ? 1 : 0));
        EXPECT_TRUE(waitUntil([&] { return postCount() == before + 1; }));
    };
    // A day matches the rolling frequency of 86400 seconds that the first case checks.
    rollsBeforeTheNextLine("a day later", [&] { now = now.addSecs(86400); }, true);
    rollsBeforeTheNextLine("deleted", [&] { QFile::remove(path(Current)); }, false);
    const QString elsewhere = dataHome + "/moved.txt";
    rollsBeforeTheNextLine("moved away", [&] { QFile::rename(path(Current), elsewhere); }, false);
    // Marked where it went; only real attributes follow a file out of its folder.
    if (!GetParam()) {
        EXPECT_TRUE(LogFileInfo::isArchivedAtPath(elsewhere));
    }
    // One report for each of the three changes.
    EXPECT_EQ(postsAfterDelay(), 3);
}

TEST_P(LogFileManagerTest, EveryReportIsOnePostEvenInQuickSuccession)
{
    start();
    // Each roll marks the file, and the next line moves it to an archive one millisecond newer
    // than the last. Three reports inside one delay must still be three posts.
    for (int i = 0; i < 3; ++i) {
        log("line");
        logger->rollLogFile();
        now = now.addMSecs(1);
    }
    EXPECT_EQ(postsAfterDelay(), 3);
}

TEST_P(LogFileManagerTest, ArchiveNamesAndTheLogFileTest)
{
    start();
    now = QDateTime(QDate(2019, 5, 14), QTime(9, 3, 27, 412));
    // Names come from the clock hook, not the wall clock; 5 ms is padded to 005.
    EXPECT_EQ(manager->archiveFileName(), QStringLiteral("Tallywick log 05-14 09.03.27.412.txt"));
    now = QDateTime(QDate(2021, 12, 1), QTime(23, 0, 0, 5));
    EXPECT_EQ(manager->archiveFileName(), QStringLiteral("Tallywick log 12-01 23.00.00.005.txt"));

    // Accepted: the exact live name, or the case-sensitive prefix and .txt around a stamp of
    // exactly eighteen digits, hyphens, periods or spaces in any order.
    const std::pair<const char*, bool> names[] = {
        {"Tallywick log.txt", true},
        {"Tallywick log 05-14 09.03.27.412.txt", true},
        {"Tallywick log 05-14 09.03.27.41.txt", false},    // one character short
        {"Tallywick log 05-14 09.03.27.4123.txt", false},  // one too many
        {"Tallywick log 05-14 09.03.2x.412.txt", false},   // a letter in the stamp
        {"Tallywick log 05-14 09-03-27-412.txt", true},    // hyphens for periods
        {"Tallywick log ------------------.txt", true},    // only the characters count, not their order
        {"tallywick log.txt", false},
        {"Tallywick log.TXT", false},
        {"Tallywick log 05-14 09.03.27.412.TXT", false},
        {"tallywick log 05-14 09.03.27.412.txt", false},
        {"Tallywick log_05-14 09.03.27.412.txt", false},
        {"", false},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(AgentLogFileManager::isLogFile(QString::fromUtf8(name)), expected) << name;
}

TEST_P(LogFileManagerTest, ListsHoldOnlyLogFilesNewestFirst)
{
    // Written out of order and alongside a foreign file, so the listing must both filter and sort.
    ASSERT_TRUE(writeFile(path("Tallywick log 01-01 00.00.00.000.txt"), "a\n"));
    ASSERT_TRUE(writeFile(path("notes.txt"), "n\n"));
    ASSERT_TRUE(writeFile(path("Tallywick log 01-02 00.00.00.000.txt"), "b\n"));
    ASSERT_TRUE(writeFile(path(Current), "c\n"));
    start();
    // The live file first, then 01-02, then 01-01; notes.txt is left out.
    const QStringList expected = {Current, "Tallywick log 01-02 00.00.00.000.txt", "Tallywick log 01-01 00.00.00.000.txt"};
    EXPECT_EQ(manager->sortedLogFileNames(), expected);
    EXPECT_EQ(manager->sortedLogFilePaths(), QStringList({path(expected[0]), path(expected[1]), path(expected[2])}));
    // The unsorted list may come in any order, so both sides are sorted by name before comparing.
    QStringList unsorted = manager->unsortedLogFileNames();
    unsorted.sort();
    QStringList sortedByName = expected;
    sortedByName.sort();
    EXPECT_EQ(unsorted, sortedByName);
    EXPECT_EQ(systemLinesContaining("AgentLogFileManager: sortedLogFileNames:\n"), 1);
}

TEST_P(LogFileManagerTest, ANewFileAfterSevenArchivesKeepsTheFiveNewest)
{
    // Seven marked archives plus a marked live file: the next line moves the live file to an
    // eighth archive, and pruning keeps five.
    QStringList made;
    for (int i = 1; i <= 7; ++i) {
        const QString name = QStringLiteral("Tallywick log 05-0%1 10.00.00.000.txt").arg(i);
        ASSERT_TRUE(writeFile(path(name), "archived\n"));
        ASSERT_TRUE(LogFileInfo::setArchived(path(name), true));
        made << name;
    }
    // The current file that a roll has just finished with.
    ASSERT_TRUE(writeFile(path(Current), "rolled\n"));
    ASSERT_TRUE(LogFileInfo::setArchived(path(Current), true));
    start();

    log("next");
    const QString eighth = archiveName(now);
    // mid(3) drops 05-01 through 05-03, the three deleted; the new archive, stamped with now,
    // joins the four that remain.
    QStringList expected = made.mid(3);
    expected << eighth << Current;
    expected.sort();
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(systemLinesContaining("AgentLogFileManager: Deleting file: "), 3);
    EXPECT_EQ(systemLinesContaining("AgentLogFileManager: Deleting file: " + made[0]), 1);
    // The eighth archive is the old live file moved with its content intact.
    EXPECT_EQ(readFile(path(eighth)), "rolled\n");
}

TEST_P(LogFileManagerTest, PruningCountsAMarkedNewestFileAmongTheKept)
{
    for (int i = 1; i <= 6; ++i) {
        const QString name = QStringLiteral("Tallywick log 05-0%1 10.00.00.000.txt").arg(i);
        ASSERT_TRUE(writeFile(path(name), "archived\n"));
        ASSERT_TRUE(LogFileInfo::setArchived(path(name), true));
    }
    ASSERT_TRUE(writeFile(path(Current), "rolled\n"));
    start();

    // Live newest file: left out, five of the six archives stay.
    manager->deleteOldLogFiles();
    EXPECT_EQ(names().size(), 6);
    EXPECT_FALSE(names().contains("Tallywick log 05-01 10.00.00.000.txt"));

    // Marked newest file: it is one of the five.
    ASSERT_TRUE(LogFileInfo::setArchived(path(Current), true));
    // Now the live file takes one of the five places, so 05-02 goes as well, leaving four archives
    // and the live file.
    manager->deleteOldLogFiles();
    EXPECT_EQ(names().size(), 5);
    EXPECT_TRUE(names().contains(Current));
    EXPECT_FALSE(names().contains("Tallywick log 05-02 10.00.00.000.txt"));
}

TEST_P(LogFileManagerTest, ChangingTheMaximumPrunesOnTheLoggingQueueButTheSameValueDoesNot)
{
    for (int i = 1; i <= 5; ++i) {
        const QString name = QStringLiteral("Tallywick log 05-0%1 10.00.00.000.txt").arg(i);
        ASSERT_TRUE(writeFile(path(name), "archived\n"));
        ASSERT_TRUE(LogFileInfo::setArchived(path(name), true));
    }
    ASSERT_TRUE(writeFile(path(Current), "live\n"));
    start(); // sets 5 over the initial 5
    // An empty block run with sync returns only after the queued pruning, so the checks see it
    // finished.
    FileLogger::loggingQueue().sync([] {});
    EXPECT_EQ(systemLinesContaining("Responding to configuration change"), 0);
    // Setting the value already held logs nothing and prunes nothing.
    EXPECT_EQ(systemLinesContaining("deleteOldLogFiles"), 0);

    manager->setMaximumNumberOfLogFiles(2);
    FileLogger::loggingQueue().sync([] {});
    EXPECT_EQ(systemLinesContaining("AgentLogFileManager: Responding to configuration change: maximumNumberOfLogFiles"), 1);
    // The two newest archives stay; the unmarked live file is not counted among them.
    EXPECT_EQ(names(), QStringList({"Tallywick log 05-04 10.00.00.000.txt", "Tallywick log 05-05 10.00.00.000.txt", Current}));

    manager->setMaximumNumberOfLogFiles(0);
    FileLogger::loggingQueue().sync([] {});
    // Zero keeps no archives, but the unmarked live file stays.
    EXPECT_EQ(names(), QStringList{Current});
}

TEST_P(LogFileManagerTest, AFolderThatRefusesTheMoveGivesUpAfterFourAttempts)
{
    ASSERT_TRUE(writeFile(path(Current), "old\n"));
    // A marked live file is not reused, so making a new one first needs a move that the read-only
    // folder refuses.
    ASSERT_TRUE(LogFileInfo::setArchived(path(Current), true));
    start();
    {
        FileFaultInjection::ScopedFault readOnly(logsDir, FileFaultInjection::Fault::ReadOnly);
        EXPECT_TRUE(manager->createNewLogFile().isEmpty());
        // Four attempts, each logged, then one final failure line and an empty path.
        EXPECT_EQ(systemLinesContaining("AgentLogFileManager: Problem in creating a new log file: "), 4);
        EXPECT_EQ(systemLinesContaining("AgentLogFileManager: Failed to create a new log file"), 1);

        // The file logger then has no file: the line is lost, the old file untouched.
        log("lost");
        EXPECT_EQ(readFile(path(Current)), "old\n");
        EXPECT_EQ(names(), QStringList{Current});
    }
    // Once the folder takes files again the next line goes through.
    log("kept");
    EXPECT_TRUE(readFile(path(Current)).endsWith("kept\n"));
    // The retry once the fault is gone moved the old file to an archive, content unchanged.
    EXPECT_EQ(readFile(path(archives().value(0))), "old\n");
}

TEST_P(LogFileManagerTest, AFreshCurrentFileNeverInheritsAMark)
{
    start();
    log("one");
    // The roll marks the file; the next line moves it to an archive and starts an unmarked file.
    logger->rollLogFile();
    now = now.addMSecs(1);
    log("two");
    ASSERT_EQ(archives().size(), 1);
    EXPECT_TRUE(LogFileInfo::isArchivedAtPath(path(archives()[0])));
    EXPECT_FALSE(LogFileInfo::isArchivedAtPath(path(Current)));
    // The second run reuses the live file.
    logger.reset();
    manager.reset();
    start();
    log("three");
    EXPECT_EQ(archives().size(), 1);
    // Two lines: "two" from the first run and "three" appended by the second.
    EXPECT_EQ(readFile(path(Current)).count('\n'), 2);
    // No sidecar outlives its file.
    if (GetParam()) {
        const QStringList hidden = QDir(logsDir).entryList(QDir::Hidden | QDir::Files);
        // Exactly one sidecar, the archive's, since the live file carries no mark.
        EXPECT_EQ(hidden.filter(".xattr.").size(), 1) << hidden.join(", ").toStdString();
    }
}

// Runs each parameterised case twice, named after where the mark is kept.
INSTANTIATE_TEST_SUITE_P(Marks, LogFileManagerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sidecar" : "ExtendedAttribute"; });

// The agent's own delay, which the cases above shorten.
TEST(AgentLogFileManagerReport, ComesHalfASecondAfterTheArchiving)
{
    EXPECT_EQ(AgentLogFileManager::DefaultReportDelay, std::chrono::milliseconds(500));
    std::mutex mutex;
    std::vector<qint64> posts;
    QElapsedTimer timer;
    AgentLogFileManager::Hooks hooks;
    hooks.poster = [&](const QString&) {
        std::lock_guard lock(mutex);
        posts.push_back(timer.elapsed());
    };
    hooks.systemLog = [](const QString&) {};
    // The manager is built directly here, so the data home is redirected first.
    qputenv("XDG_DATA_HOME", tw::test::makeTempDir(QStringLiteral("data")).toUtf8());
    AgentLogFileManager manager(hooks);
    timer.start();
    manager.notifyAppOfLogArchivedWithDelay();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return !posts.empty();
    }, 2000));
    std::lock_guard lock(mutex);
    // 5 ms below 500 allows for timer granularity.
    EXPECT_GE(posts[0], 495) << "posted before half a second had passed";
}

// The folder when the user has no data home to speak of.
class AgentLogFileManagerFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saves each variable, null when unset, so TearDown can restore it or unset it.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            saved.emplace_back(name, qgetenv(name));
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    static bool isPrivate(const QString& path)
    {
        const QFileInfo info(path);
        // A real directory, not a link, owned by the current user, with no group or other
        // permission bits.
        return info.isDir() && !info.isSymLink() && info.ownerId() == ::getuid()
            && (info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)) == 0;
    }
    std::vector<std::pair<const char*, QByteArray>> saved;
};

TEST_F(AgentLogFileManagerFolderTest, DataHomeThenHomeThenThePasswdEntry)
{
    const QString home = qEnvironmentVariable("HOME");
    qputenv("XDG_DATA_HOME", "/somewhere/data");
    EXPECT_EQ(AgentLogFileManager::logsDirectoryPath(), QStringLiteral("/somewhere/data/Tallywick/Logs"));
    // A relative data home falls back to HOME/.local/share; with HOME empty, the passwd entry's
    // home is used, which only has to be absolute and end the same way.
    qputenv("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(AgentLogFileManager::logsDirectoryPath(), home + "/.local/share/Tallywick/Logs");
    qputenv("HOME", "");
    const QString fromPasswd = AgentLogFileManager::logsDirectoryPath();
    EXPECT_TRUE(QDir::isAbsolutePath(fromPasswd) && fromPasswd.endsWith("/.local/share/Tallywick/Logs")) << fromPasswd.toStdString();
}

TEST_F(AgentLogFileManagerFolderTest, TheTemporaryFallbackIsPrivateToTheUser)
{
    const QString tmp = tw::test::makeTempDir(QStringLiteral("tmpdir"));
    qputenv("TMPDIR", tmp.toUtf8());

    // A private runtime folder is used as it is.
    const QString runtime = tw::test::makeTempDir(QStringLiteral("runtime"));
    // Owner-only permissions: 0700.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    EXPECT_EQ(AgentLogFileManager::privateTemporaryDirectory(), runtime);

    // One others can read is not: a 0700 folder named with the uid instead.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    // The fallback name is TMPDIR/tallywick-<uid>.
    const QString named = tmp + "/tallywick-" + QString::number(::getuid());
    EXPECT_EQ(AgentLogFileManager::privateTemporaryDirectory(), named);
    EXPECT_TRUE(isPrivate(named));

    // Someone else planted that name (here: a link to an open folder): a fresh folder of our own.
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QDir(named).removeRecursively());
    // The link points at the runtime folder, which others can now read, so it must be rejected.
    ASSERT_TRUE(QFile::link(runtime, named));
    const QString fresh = AgentLogFileManager::privateTemporaryDirectory();
    EXPECT_NE(fresh, named);
    // The fresh folder's name is the uid-named one plus a hyphen and a suffix.
    EXPECT_TRUE(fresh.startsWith(named + "-")) << fresh.toStdString();
    EXPECT_TRUE(isPrivate(fresh));
}

} // namespace
