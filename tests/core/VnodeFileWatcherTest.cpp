// The single-file watcher on real files: moves, deletions, renames over the file, errors
// of start and stop, and the descriptors and watches it leaves behind.
#include "core/OVTWVnodeFileWatcher.h"
#include "core/TallywickError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/InotifyReactor.h"
#include "platform/base/Log.h"
#include "platform/dispatch/VnodeSource.h"
#include "support/DescriptorCounts.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using tw::test::inotifyWatchCount;
using tw::test::makeTempDir;
using tw::test::openDescriptorCount;
using tw::test::waitUntil;
using tw::test::writeFile;

namespace {

// Keeps each callback as a line of text and, beside it, the label of the dispatch queue it ran on.
// Callbacks arrive on the watcher's queue while the test thread reads, so one mutex guards both
// lists, and the accessors return copies taken under it.
class RecordingDelegate : public OVTWVnodeFileWatcherDelegate {
public:
    void watcherFileURLWasRenamedToFileURL(OVTWVnodeFileWatcher&, const QUrl& oldURL, const QUrl& newURL) override
    {
        std::lock_guard lock(m_mutex);
        m_events << QStringLiteral("renamed %1 -> %2").arg(oldURL.toLocalFile(), newURL.toLocalFile());
        // The label lets a test check which queue delivered the callback, not only that it came.
        m_labels << DispatchQueue::currentLabel();
    }
    void watcherFileURLWasDeleted(OVTWVnodeFileWatcher&, const QUrl& url) override
    {
        std::lock_guard lock(m_mutex);
        m_events << QStringLiteral("deleted %1").arg(url.toLocalFile());
        m_labels << DispatchQueue::currentLabel();
    }
    QStringList events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    QStringList labels() const
    {
        std::lock_guard lock(m_mutex);
        return m_labels;
    }

private:
    // Mutable so the const accessors can still lock it.
    mutable std::mutex m_mutex;
    QStringList m_events;
    QStringList m_labels;
};

// Each test gets a fresh temporary folder holding Screenshot.png with the bytes "png", and a
// recording logger at verbose level so the DISPATCH_VNODE_* lines are written.
class VnodeFileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTempDir(QStringLiteral("filewatch"));
        file = dir + "/Screenshot.png";
        writeFile(file, "png");
        logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger);
        savedLevel = Log::level();
        Log::setLevel(LogLevelVerbose);
    }
    // Undoes what SetUp and the tests changed: the log level, the logger, and any injected
    // source-creation failure, so one test's ENOSPC cannot make a later start fail.
    void TearDown() override
    {
        Log::setLevel(savedLevel);
        Log::removeLogger(logger);
        VnodeSource::setCreationFailureForTesting(0);
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void; on a failed start the caller still gets a watcher that is not watching, and
    // the logged error text explains why.
    std::unique_ptr<OVTWVnodeFileWatcher> startedWatcher(const std::shared_ptr<RecordingDelegate>& d)
    {
        auto watcher = std::make_unique<OVTWVnodeFileWatcher>(QUrl::fromLocalFile(file));
        watcher->setDelegate(d);
        Error error;
        EXPECT_TRUE(watcher->startWatching(&error)) << error.description().toStdString();
        return watcher;
    }
    bool logged(const QString& line)
    {
        // Flushes first so every line written so far has reached the recording logger before it is
        // searched.
        Log::flush();
        return logger->contains(line);
    }
    // Lets a late, unexpected callback show up before asserting on what arrived.
    static void settle(OVTWVnodeFileWatcher& watcher)
    {
        // The sleep gives a kernel event time to be read; the empty sync then waits behind any
        // callback already on the watcher's queue, so a stray extra event is in the delegate's
        // list before the test compares it.
        QThread::msleep(150);
        watcher.queue().sync([] {});
    }

    QString dir;
    QString file;
    std::shared_ptr<RecordingLogger> logger;
    quint32 savedLevel = 0;
};

// Two moves in a row, each waited for before the next, so the second rename happens on a path the
// watcher has already switched to. Both callbacks must name the old and new paths in order, run on
// the watcher's queue, and leave fileURL at the final location.
TEST_F(VnodeFileWatcherTest, FollowsAChainOfMoves)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto watcher = startedWatcher(delegate);
    const QString trash = makeTempDir(QStringLiteral("Trash"));
    QDir(dir).mkdir("Archive");

    ASSERT_TRUE(QFile::rename(file, dir + "/Archive/Renamed.png"));
    // Without this wait the two renames could land before the first event is read, and the second
    // report would start from a path the watcher never learned.
    ASSERT_TRUE(waitUntil([&] { return delegate->events().size() == 1; }));
    ASSERT_TRUE(QFile::rename(dir + "/Archive/Renamed.png", trash + "/Renamed.png"));
    ASSERT_TRUE(waitUntil([&] { return delegate->events().size() == 2; }));
    settle(*watcher);

    EXPECT_EQ(delegate->events(), (QStringList{
        "renamed " + file + " -> " + dir + "/Archive/Renamed.png",
        "renamed " + dir + "/Archive/Renamed.png -> " + trash + "/Renamed.png",
    }));
    EXPECT_EQ(watcher->fileURL(), QUrl::fromLocalFile(trash + "/Renamed.png"));
    const QString label = QStringLiteral("com.obrenvale.Tallywick.OVTWVnodeFileWatcher");
    EXPECT_EQ(delegate->labels(), (QStringList{label, label}));
    // The log names the path the watch began on and, in its last new-path line, where the file
    // ended up.
    EXPECT_TRUE(logged("DISPATCH_VNODE_RENAME " + file));
    EXPECT_TRUE(logged("  new path = " + trash + "/Renamed.png"));
}

// A way to make the watched file go away; held receives a descriptor the case opened, or stays -1.
struct DeletionCase {
    const char* name;
    std::function<void(const QString& file, const QString& dir, int* held)> remove;
};

// Every case starts from a rewritten file and a new watcher, and each must yield exactly one
// "deleted" event naming the original path, never a rename.
TEST_F(VnodeFileWatcherTest, ReportsEveryWayOfLosingTheFileAsDeletion)
{
    const std::vector<DeletionCase> cases = {
        {"removed", [](const QString& f, const QString&, int*) { QFile::remove(f); }},
        {"removed while another process holds it open",
         [](const QString& f, const QString&, int* held) {
             *held = ::open(QFile::encodeName(f).constData(), O_RDONLY | O_CLOEXEC);
             // The descriptor opened first keeps the file's data alive after the unlink, yet the
             // name is gone, and that must still count as a deletion.
             QFile::remove(f);
         }},
        {"replaced by a rename over it",
         [](const QString& f, const QString& d, int*) {
             // The new content goes to a hidden file in the same folder, so the rename stays
             // within one file system and swaps the watched name onto a different file in one
             // step.
             writeFile(d + "/.Screenshot.png-tmp", "newer");
             ::rename(QFile::encodeName(d + "/.Screenshot.png-tmp").constData(), QFile::encodeName(f).constData());
         }},
    };
    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, "png");
        auto delegate = std::make_shared<RecordingDelegate>();
        auto watcher = startedWatcher(delegate);
        int held = -1;
        c.remove(file, dir, &held);
        // Up to 3000 ms for the first event, longer than waitUntil's default.
        EXPECT_TRUE(waitUntil([&] { return !delegate->events().isEmpty(); }, 3000));
        settle(*watcher);
        EXPECT_EQ(delegate->events(), QStringList{"deleted " + file});
        EXPECT_TRUE(logged("DISPATCH_VNODE_DELETE " + file));
        // Closed only after the checks, so the held descriptor kept the old file alive for the
        // whole wait.
        if (held >= 0)
            ::close(held);
        // Stopping still succeeds after a deletion, because the event source is still there.
        EXPECT_TRUE(watcher->stopWatching());
        // In the rename case a new file now sits at the watched path; removing it leaves the next
        // iteration to write its own.
        QFile::remove(file);
    }
}

// The only owner of the delegate goes away before watching starts, so a write, a move and a
// removal must be handled with no delegate to call, leaving their traces only in the log.
TEST_F(VnodeFileWatcherTest, WithoutADelegateEventsAreOnlyLogged)
{
    auto watcher = std::make_unique<OVTWVnodeFileWatcher>(QUrl::fromLocalFile(file));
    {
        auto delegate = std::make_shared<RecordingDelegate>();
        watcher->setDelegate(delegate);
    } // the delegate is gone before any event
    // Called with no error pointer, as stopWatching is elsewhere.
    ASSERT_TRUE(watcher->startWatching());
    {
        QFile f(file);
        f.open(QIODevice::Append);
        f.write("more");
    }
    ASSERT_TRUE(waitUntil([&] { return logged("DISPATCH_VNODE_WRITE " + file); }));
    ASSERT_TRUE(QFile::rename(file, dir + "/moved.png"));
    // The watcher follows the move, so the removal below is logged under the new path.
    EXPECT_TRUE(waitUntil([&] { return logged("  new path = " + dir + "/moved.png"); }));
    QFile::remove(dir + "/moved.png");
    EXPECT_TRUE(waitUntil([&] { return logged("DISPATCH_VNODE_DELETE " + dir + "/moved.png"); }));
}

// Stopping a watcher that never started fails with the no-source error, with or without a place to
// put it. A full start and stop clears the URL and descriptor, and a second stop gives the same
// error again.
TEST_F(VnodeFileWatcherTest, StopWithoutASourceIsErrorFive)
{
    OVTWVnodeFileWatcher neverStarted(QUrl::fromLocalFile(file));
    Error error;
    EXPECT_FALSE(neverStarted.stopWatching(&error));
    EXPECT_EQ(error, tallywickErrorNoVnodeDispatchSource());
    EXPECT_FALSE(neverStarted.stopWatching()); // no error pointer: nothing to fill

    OVTWVnodeFileWatcher watcher(QUrl::fromLocalFile(file));
    ASSERT_TRUE(watcher.startWatching());
    EXPECT_GE(watcher.fileDescriptor(), 0);
    error = Error();
    EXPECT_TRUE(watcher.stopWatching(&error));
    // A successful stop leaves the error untouched.
    EXPECT_TRUE(error.isNull());
    // Unlike a failed start, which keeps the URL, a successful stop clears it.
    EXPECT_TRUE(watcher.fileURL().isEmpty());
    EXPECT_EQ(watcher.fileDescriptor(), -1);
    EXPECT_FALSE(watcher.stopWatching(&error));
    EXPECT_EQ(error.domain(), TallywickErrorDomain);
    EXPECT_EQ(error.code(), TallywickErrorNoVnodeDispatchSource);
}

// Opening a missing file yields the bare POSIX error with no extra user info, and the log line
// names the URL in its toString form.
TEST_F(VnodeFileWatcherTest, StartOnAMissingFileIsThePosixError)
{
    const QUrl missing = QUrl::fromLocalFile(dir + "/missing.png");
    OVTWVnodeFileWatcher watcher(missing);
    Error error;
    EXPECT_FALSE(watcher.startWatching(&error));
    EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_TRUE(error.userInfo().isEmpty());
    EXPECT_EQ(watcher.fileURL(), missing) << "a failed start keeps the URL";
    EXPECT_TRUE(logged("Could not open file '" + missing.toString() + "' for events: No such file or directory"));
}

TEST_F(VnodeFileWatcherTest, NoEventSourceIsErrorFourAndClosesTheDescriptor)
{
    // A first full start and stop, so anything opened once and kept for later watchers is already
    // open before the baseline count.
    OVTWVnodeFileWatcher warmUp(QUrl::fromLocalFile(file));
    warmUp.startWatching();
    warmUp.stopWatching();
    // Waits for the cancel handler, so the warm-up's own file descriptor is closed before
    // counting.
    warmUp.queue().sync([] {}); // its cancel handler closes the descriptor
    const int descriptors = openDescriptorCount();

    // Makes the next source creation fail with ENOSPC; TearDown sets it back to 0.
    VnodeSource::setCreationFailureForTesting(ENOSPC);
    const QUrl url = QUrl::fromLocalFile(file);
    OVTWVnodeFileWatcher watcher(url);
    Error error;
    EXPECT_FALSE(watcher.startWatching(&error));
    EXPECT_EQ(error.domain(), TallywickErrorDomain);
    EXPECT_EQ(error.code(), TallywickErrorCreateVnodeDispatchSource);
    // The error carries the watched URL under NSURLErrorKey.
    EXPECT_EQ(error.userInfoValue(NSURLErrorKey).toUrl(), url);
    EXPECT_EQ(watcher.fileDescriptor(), -1);
    EXPECT_FALSE(watcher.isWatching());
    // The file was opened before source creation failed; the count returning to the baseline shows
    // that descriptor was closed again.
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_TRUE(logged("Failed to create dispatch source for events"));
}

// Fifty watchers on fresh files must leave the process's descriptor and inotify watch counts where
// they were.
TEST_F(VnodeFileWatcherTest, ManyWatchersLeaveNoDescriptorOrWatch)
{
    {
        // Destroyed while still watching, so any one-time setup has happened before the baseline
        // is taken.
        OVTWVnodeFileWatcher warmUp(QUrl::fromLocalFile(file));
        warmUp.startWatching();
    }
    const int descriptors = openDescriptorCount();
    const int watches = inotifyWatchCount();
    for (int i = 0; i < 50; ++i) {
        const QString path = dir + QStringLiteral("/file-%1.png").arg(i);
        writeFile(path, "x");
        auto delegate = std::make_shared<RecordingDelegate>();
        auto watcher = std::make_unique<OVTWVnodeFileWatcher>(QUrl::fromLocalFile(path));
        watcher->setDelegate(delegate);
        ASSERT_TRUE(watcher->startWatching());
        // Odd i (1, 3, … 49) stops first: 25 watchers are stopped and 25 are destroyed while
        // watching.
        if (i % 2) {
            ASSERT_TRUE(watcher->stopWatching()); // the others are dropped while watching
        }
        // i = 0, 5, 10 … 45: ten files are removed just before their watcher goes, so some
        // deletion event may still be pending during destruction.
        if (i % 5 == 0)
            QFile::remove(path); // an event in flight while the watcher goes
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(inotifyWatchCount(), watches);
}

} // namespace
