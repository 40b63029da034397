// Vnode sources over inotify: the events real file operations produce, coalescing,
// cancellation order and the descriptors and watches a source leaves behind.
#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/InotifyReactor.h"
#include "platform/dispatch/VnodeSource.h"
#include "support/DescriptorCounts.h"
#include "support/Gate.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <list>
#include <sys/stat.h>
#include <unistd.h>

using tw::test::inotifyWatchCount;
using tw::test::makeTempDir;
using tw::test::openDescriptorCount;
using tw::test::waitUntil;
using tw::test::writeFile;

namespace {

// Gives the path in the file system's 8-bit encoding, for the POSIX calls below.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Records every delivery of one source; can hold the handler until released.
class Recorder {
public:
    // Stores the bits and names under the lock, then passes the gate outside it. A held gate
    // therefore blocks the handler, and with it the queue, while the test thread can still read
    // what was recorded.
    void record(unsigned long bits, const VnodeEntryEvents& entries = {})
    {
        {
            std::lock_guard lock(m_mutex);
            m_deliveries.push_back(bits);
            m_log.push_back(QStringLiteral("event"));
            // Indexed by `entry.kind`, so this order must match the kinds' order in
            // `VnodeEntryEvent`.
            static const char* const kinds[] = {"created", "moved in", "closed", "removed"};
            for (const VnodeEntryEvent& entry : entries.events)
                m_entries.push_back(QString::fromLatin1(kinds[entry.kind]) + QLatin1Char(' ') + entry.name);
            // Sticky: once any delivery reports lost events, the flag stays set.
            m_entriesLost = m_entriesLost || entries.lost;
        }
        m_gate.pass();
    }
    // The entry events of all deliveries, as "kind name".
    QStringList entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    bool entriesLost() const
    {
        std::lock_guard lock(m_mutex);
        return m_entriesLost;
    }
    void recordCancel()
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(QStringLiteral("cancel"));
    }
    void hold() { m_gate.hold(); }
    void release() { m_gate.release(); }
    std::vector<unsigned long> deliveries() const
    {
        std::lock_guard lock(m_mutex);
        return m_deliveries;
    }
    // ORs every delivery together; for example, deliveries {WRITE} and {ATTRIB} give WRITE|ATTRIB.
    unsigned long all() const
    {
        unsigned long bits = 0;
        for (unsigned long d : deliveries())
            bits |= d;
        return bits;
    }
    QStringList log() const
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    // Mutable so the const readers can lock it too.
    mutable std::mutex m_mutex;
    tw::test::Gate m_gate;
    std::vector<unsigned long> m_deliveries;
    QStringList m_log;
    QStringList m_entries;
    bool m_entriesLost = false;
};

class VnodeSourceTest : public ::testing::Test {
protected:
    void SetUp() override { dir = makeTempDir(QStringLiteral("vnode")); }
    // Cancels before the recorders are destroyed, and clears the injected creation error so it
    // cannot leak into the next test.
    void TearDown() override
    {
        cancelAll();
        VnodeSource::setCreationFailureForTesting(0);
    }

    // Cancels every source and waits for the cancel handlers (recorders may go after it).
    void cancelAll()
    {
        for (auto& source : sources)
            source->cancel();
        sources.clear();
        queue.sync([] {});
    }

    // A running source on `path` whose cancel handler closes the descriptor.
    std::shared_ptr<VnodeSource> watch(const QString& path, unsigned long mask, Recorder& recorder)
    {
        // An event-only descriptor: the `DescriptorPathTest` below shows it is O_PATH and
        // close-on-exec, and cannot be read.
        const int fd = ovOpen(path, O_EVTONLY);
        EXPECT_GE(fd, 0) << path.toStdString();
        std::shared_ptr<VnodeSource> source = VnodeSource::create(fd, mask, queue);
        EXPECT_TRUE(source);
        if (!source) {
            ::close(fd);
            return nullptr;
        }
        VnodeSource* raw = source.get();
        // Holds a raw pointer, so the handler owns no share of its own source; `data()` and
        // `entryEvents()` are read inside the handler for the delivery being run.
        source->setEventHandler([raw, &recorder] { recorder.record(raw->data(), raw->entryEvents()); });
        // The descriptor must stay open until the source is cancelled, so closing it is left to
        // the cancel handler.
        source->setCancelHandler([fd, &recorder] {
            recorder.recordCancel();
            ::close(fd);
        });
        // Sources start suspended; `SuspendedSourceDeliversWhatArrivedAtResume` shows that nothing
        // is delivered before `resume`.
        source->resume();
        // Kept here so that `cancelAll` and `TearDown` cancel it.
        sources.push_back(source);
        return source;
    }

    // Lets the reader thread and the queue catch up, for cases that expect nothing.
    void settle()
    {
        // 150 ms for the reader thread to pick up any events, then an empty sync so the queue has
        // run whatever they caused.
        QThread::msleep(150);
        queue.sync([] {});
    }

    // Recorders outlive the sources that write into them (the fixture cancels those first).
    Recorder& newRecorder() { return recorders.emplace_back(); }

    QString dir;
    std::list<Recorder> recorders;
    // Declared after `recorders` and before `sources`, so members are destroyed in the order
    // `sources`, then the queue, then `recorders`.
    DispatchQueue queue{QStringLiteral("test.vnode")};
    std::vector<std::shared_ptr<VnodeSource>> sources;
};

struct FolderCase {
    const char* name;
    std::function<void(const QString& dir, const QString& outside)> change;
    unsigned long expected; // 0: nothing at all
};

// A folder watched with WRITE reports only changes to its list of entries: creating, deleting,
// renaming and moving entries in or out, and making a subfolder. Changing an entry's data or
// permissions reports nothing.
TEST_F(VnodeSourceTest, FolderWriteEventsAreEntryChangesOnly)
{
    const std::vector<FolderCase> cases = {
        {"entry created", [](const QString& d, const QString&) { writeFile(d + "/new.png", "x"); }, DISPATCH_VNODE_WRITE},
        {"entry deleted", [](const QString& d, const QString&) { QFile::remove(d + "/old.txt"); }, DISPATCH_VNODE_WRITE},
        {"entry renamed", [](const QString& d, const QString&) { QFile::rename(d + "/old.txt", d + "/renamed.txt"); },
         DISPATCH_VNODE_WRITE},
        {"moved in", [](const QString& d, const QString& o) { QFile::rename(o + "/in.txt", d + "/in.txt"); },
         DISPATCH_VNODE_WRITE},
        {"moved out", [](const QString& d, const QString& o) { QFile::rename(d + "/old.txt", o + "/out.txt"); },
         DISPATCH_VNODE_WRITE},
        {"subfolder made", [](const QString& d, const QString&) { QDir(d).mkdir("sub"); }, DISPATCH_VNODE_WRITE},
        {"data written into an entry",
         [](const QString& d, const QString&) {
             QFile f(d + "/old.txt");
             f.open(QIODevice::Append);
             f.write("more");
         },
         0},
        {"entry permissions changed", [](const QString& d, const QString&) { ::chmod(native(d + "/old.txt"), 0600); }, 0},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case, so events from one case cannot show up in the next.
        const QString folder = makeTempDir(QStringLiteral("folder"));
        const QString outside = makeTempDir(QStringLiteral("outside"));
        writeFile(folder + "/old.txt", "old");
        writeFile(outside + "/in.txt", "in");
        Recorder& recorder = newRecorder();
        watch(folder, DISPATCH_VNODE_WRITE, recorder);
        c.change(folder, outside);
        // Cases that expect a bit wait for it; cases that expect nothing must settle with no
        // delivery at all.
        if (c.expected) {
            EXPECT_TRUE(waitUntil([&] { return recorder.all() & c.expected; }, 3000));
        } else {
            settle();
            EXPECT_TRUE(recorder.deliveries().empty());
        }
        settle();
        // The mask held only WRITE, so any other bit here would be a bit that was never asked for.
        EXPECT_EQ(recorder.all() & ~DISPATCH_VNODE_WRITE, 0u) << "only the bits asked for";
        // Cancelled per case, so each case's source runs alone.
        cancelAll();
    }
}

// What became of which entry, in order, and closes after writing when they are asked for.
TEST_F(VnodeSourceTest, FolderEntryEventsNameEachEntryInOrder)
{
    // Two sources on the same folder differ only in whether CLOSE_WRITE was asked for; both must
    // name the same entries in the same order.
    const QString folder = makeTempDir(QStringLiteral("folder"));
    const QString outside = makeTempDir(QStringLiteral("outside"));
    writeFile(outside + "/in.png", "in");
    writeFile(folder + "/old.txt", "old");
    Recorder& withCloses = newRecorder();
    Recorder& withoutCloses = newRecorder();
    watch(folder, DISPATCH_VNODE_WRITE | DISPATCH_VNODE_CLOSE_WRITE, withCloses);
    watch(folder, DISPATCH_VNODE_WRITE, withoutCloses);

    writeFile(folder + "/new.png", "x");
    QFile::rename(outside + "/in.png", folder + "/in.png");
    QFile::rename(folder + "/new.png", folder + "/renamed.png");
    QFile::rename(folder + "/in.png", outside + "/out.png");
    QFile::remove(folder + "/renamed.png");
    {
        QFile existing(folder + "/old.txt");
        existing.open(QIODevice::Append);
        existing.write("more"); // no entry changes; a close after writing
    }
    // Traced: the write creates `new.png` and then closes it. A rename inside the folder reads as
    // a removal of the old name followed by a move-in of the new one. Moving `in.png` out is a
    // removal, and appending to `old.txt` gives only a close.
    const QStringList expected = {"created new.png", "closed new.png", "moved in in.png", "removed new.png",
                                  "moved in renamed.png", "removed in.png", "removed renamed.png", "closed old.txt"};
    EXPECT_TRUE(waitUntil([&] { return withCloses.entries().size() >= expected.size(); }, 3000));
    settle();
    EXPECT_EQ(withCloses.entries(), expected);
    EXPECT_TRUE(withCloses.all() & DISPATCH_VNODE_CLOSE_WRITE);
    EXPECT_FALSE(withCloses.entriesLost());
    // The source without CLOSE_WRITE sees the same list minus its two "closed" entries.
    QStringList unasked = expected;
    unasked.removeAll("closed new.png");
    unasked.removeAll("closed old.txt");
    EXPECT_EQ(withoutCloses.entries(), unasked);
    EXPECT_EQ(withoutCloses.all() & DISPATCH_VNODE_CLOSE_WRITE, 0u);

    // Lost events: the next delivery says so.
    InotifyReactor::shared().simulateQueueOverflowForTesting();
    // Both sources on the folder learn of the loss, each on its next delivery.
    EXPECT_TRUE(waitUntil([&] { return withCloses.entriesLost() && withoutCloses.entriesLost(); }));
}

// All `expected` bits must arrive; none of the `absent` bits may.
struct FileCase {
    const char* name;
    std::function<void(const QString& file, const QString& dir)> change;
    unsigned long expected;
    unsigned long absent;
};

TEST_F(VnodeSourceTest, FileEventsFromRealOperations)
{
    // Set by one case and closed after that case; the case captures it by reference.
    int heldOpen = -1;
    const std::vector<FileCase> cases = {
        {"data written",
         [](const QString& f, const QString&) {
             QFile file(f);
             file.open(QIODevice::Append);
             file.write("more");
         },
         DISPATCH_VNODE_WRITE | DISPATCH_VNODE_EXTEND, DISPATCH_VNODE_DELETE},
        {"permissions changed", [](const QString& f, const QString&) { ::chmod(native(f), 0600); }, DISPATCH_VNODE_ATTRIB,
         DISPATCH_VNODE_DELETE | DISPATCH_VNODE_LINK},
        {"hard link added", [](const QString& f, const QString& d) { ::link(native(f), native(d + "/second")); },
         DISPATCH_VNODE_LINK, DISPATCH_VNODE_DELETE},
        {"deleted", [](const QString& f, const QString&) { QFile::remove(f); }, DISPATCH_VNODE_DELETE, DISPATCH_VNODE_RENAME},
        {"deleted while another descriptor holds it open",
         [&heldOpen](const QString& f, const QString&) {
             // The second descriptor keeps the file's data alive after the unlink, yet DELETE is
             // still expected.
             heldOpen = ::open(native(f), O_RDONLY | O_CLOEXEC);
             QFile::remove(f);
         },
         DISPATCH_VNODE_DELETE, 0},
        {"renamed", [](const QString& f, const QString& d) { QFile::rename(f, d + "/moved.png"); }, DISPATCH_VNODE_RENAME,
         DISPATCH_VNODE_DELETE},
        {"another file renamed over it",
         [](const QString& f, const QString& d) {
             // The watched file loses its name to `other.png`, so this counts as DELETE, not
             // RENAME.
             writeFile(d + "/other.png", "other");
             ::rename(native(d + "/other.png"), native(f));
         },
         DISPATCH_VNODE_DELETE, DISPATCH_VNODE_RENAME},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = makeTempDir(QStringLiteral("file"));
        const QString file = folder + "/watched.png";
        writeFile(file, "data");
        Recorder& recorder = newRecorder();
        // ALL is asked for, so any stray bit would show in the `absent` check.
        watch(file, DISPATCH_VNODE_ALL, recorder);
        c.change(file, folder);
        // Requires every expected bit, not just one of them.
        EXPECT_TRUE(waitUntil([&] { return (recorder.all() & c.expected) == c.expected; }, 3000))
            << "got " << recorder.all();
        settle();
        EXPECT_EQ(recorder.all() & c.absent, 0u) << "got " << recorder.all();
        if (heldOpen >= 0) {
            ::close(heldOpen);
            heldOpen = -1;
        }
        cancelAll();
    }
}

// Removing the file must give exactly one DELETE delivery; the settle checks that no second one
// follows.
TEST_F(VnodeSourceTest, DeletionIsReportedOnceThoughTheObjectIsFreedLater)
{
    const QString file = dir + "/watched.png";
    writeFile(file, "data");
    Recorder& recorder = newRecorder();
    std::shared_ptr<VnodeSource> source = watch(file, DISPATCH_VNODE_DELETE, recorder);
    QFile::remove(file);
    ASSERT_TRUE(waitUntil([&] { return recorder.deliveries().size() == 1; }));
    settle();
    EXPECT_EQ(recorder.deliveries(), std::vector<unsigned long>{DISPATCH_VNODE_DELETE});
}

TEST_F(VnodeSourceTest, EventsDuringAHandlerFoldIntoOneFurtherDelivery)
{
    const QString file = dir + "/watched.png";
    writeFile(file, "data");
    Recorder& recorder = newRecorder();
    // Holding the first handler keeps the queue busy, so every later event must wait and be folded
    // in.
    recorder.hold();
    watch(dir, DISPATCH_VNODE_WRITE, recorder);
    Recorder& fileRecorder = newRecorder();
    fileRecorder.hold();
    // The file's source shares the queue, so its first delivery waits behind the folder's held
    // handler.
    watch(file, DISPATCH_VNODE_WRITE | DISPATCH_VNODE_ATTRIB, fileRecorder);

    writeFile(dir + "/first", "1");
    ASSERT_TRUE(waitUntil([&] { return recorder.deliveries().size() == 1; }));
    // The queue is busy in the folder's handler; the file's events wait behind it.
    for (int i = 0; i < 50; ++i)
        writeFile(dir + QStringLiteral("/more-%1").arg(i), "2");
    {
        QFile f(file);
        f.open(QIODevice::Append);
        f.write("more");
    }
    ::chmod(native(file), 0600);
    // 200 ms for the reader thread to take in all the writes before the handlers are released.
    QThread::msleep(200);
    recorder.release();
    fileRecorder.release();
    settle();
    // The 50 creations made while the first handler ran fold into a single second delivery, giving
    // 2 in all.
    EXPECT_EQ(recorder.deliveries().size(), 2u);
    // The write and the chmod both arrived before the file's handler could run, so they come as
    // one delivery.
    EXPECT_EQ(fileRecorder.deliveries(), std::vector<unsigned long>{DISPATCH_VNODE_WRITE | DISPATCH_VNODE_ATTRIB});
}

TEST_F(VnodeSourceTest, SuspendedSourceDeliversWhatArrivedAtResume)
{
    // Created but never resumed until later, so events pile up unseen.
    const int fd = ovOpen(dir, O_EVTONLY);
    std::shared_ptr<VnodeSource> source = VnodeSource::create(fd, DISPATCH_VNODE_WRITE, queue);
    ASSERT_TRUE(source);
    Recorder& recorder = newRecorder();
    VnodeSource* raw = source.get();
    source->setEventHandler([raw, &recorder] { recorder.record(raw->data()); });
    source->setCancelHandler([fd] { ::close(fd); });
    sources.push_back(source);
    writeFile(dir + "/a", "a");
    writeFile(dir + "/b", "b");
    settle();
    EXPECT_TRUE(recorder.deliveries().empty());
    source->resume();
    // The two writes made while the source was suspended arrive as one delivery.
    EXPECT_TRUE(waitUntil([&] { return recorder.deliveries().size() == 1; }));
    settle();
    EXPECT_EQ(recorder.deliveries().size(), 1u);
}

// The running handler finishes and the cancel handler runs after it; the waiting delivery and any
// later events are never delivered.
TEST_F(VnodeSourceTest, CancelRunsAfterTheRunningHandlerAndDropsWaitingDeliveries)
{
    Recorder& recorder = newRecorder();
    recorder.hold();
    std::shared_ptr<VnodeSource> source = watch(dir, DISPATCH_VNODE_WRITE, recorder);
    writeFile(dir + "/a", "a");
    ASSERT_TRUE(waitUntil([&] { return recorder.deliveries().size() == 1; }));
    writeFile(dir + "/b", "b"); // a second delivery now waits behind the running one
    QThread::msleep(100);
    source->cancel();
    // Reported as cancelled at once, even though the cancel handler is still queued behind the
    // held one.
    EXPECT_TRUE(source->isCancelled());
    writeFile(dir + "/c", "c");
    recorder.release();
    settle();
    // Exactly one event and then the cancel: the writes of "b" and "c" never reach the handler.
    EXPECT_EQ(recorder.log(), (QStringList{"event", "cancel"}));
}

TEST_F(VnodeSourceTest, HandlersRunOnTheTargetQueue)
{
    Recorder& recorder = newRecorder();
    QString label;
    const int fd = ovOpen(dir, O_EVTONLY);
    std::shared_ptr<VnodeSource> source = VnodeSource::create(fd, DISPATCH_VNODE_WRITE, queue);
    ASSERT_TRUE(source);
    source->setEventHandler([&] {
        label = DispatchQueue::currentLabel();
        recorder.record(1);
    });
    source->setCancelHandler([fd] { ::close(fd); });
    source->resume();
    sources.push_back(source);
    writeFile(dir + "/a", "a");
    ASSERT_TRUE(waitUntil([&] { return !recorder.deliveries().empty(); }));
    // The sync waits until the handler has returned, so `label` is read only after it is set.
    queue.sync([] {});
    EXPECT_EQ(label, QStringLiteral("test.vnode"));
}

// After an overflow the folder's source gets WRITE, so it lists its entries again, while the
// unchanged file's source gets nothing.
TEST_F(VnodeSourceTest, QueueOverflowMakesFoldersListAgain)
{
    const QString file = dir + "/watched.png";
    writeFile(file, "data");
    Recorder& folderRecorder = newRecorder();
    Recorder& fileRecorder = newRecorder();
    watch(dir, DISPATCH_VNODE_WRITE, folderRecorder);
    watch(file, DISPATCH_VNODE_ALL, fileRecorder);
    InotifyReactor::shared().simulateQueueOverflowForTesting();
    EXPECT_TRUE(waitUntil([&] { return folderRecorder.all() == DISPATCH_VNODE_WRITE; }));
    settle();
    EXPECT_TRUE(fileRecorder.deliveries().empty()) << "an unchanged file has nothing to report";
}

TEST_F(VnodeSourceTest, SourcesOnOneObjectShareAWatchAndKeepIt)
{
    Recorder& first = newRecorder();
    Recorder& second = newRecorder();
    // Taken before either watch, so the check that follows counts only the watches made here.
    const int baseline = inotifyWatchCount();
    std::shared_ptr<VnodeSource> a = watch(dir, DISPATCH_VNODE_WRITE, first);
    std::shared_ptr<VnodeSource> b = watch(dir, DISPATCH_VNODE_WRITE, second);
    // Two sources on one folder share a single watch.
    EXPECT_EQ(inotifyWatchCount(), baseline + 1);
    // Cancelling one source leaves the watch in place for the other, which still receives the
    // write.
    a->cancel();
    writeFile(dir + "/x", "x");
    EXPECT_TRUE(waitUntil([&] { return !second.deliveries().empty(); }));
    b->cancel();
    // Lets the cancellation finish before the watch count is read.
    queue.sync([] {});
    EXPECT_EQ(inotifyWatchCount(), baseline);
}

TEST_F(VnodeSourceTest, StartStopCyclesLeaveNoDescriptorOrWatch)
{
    const QString file = dir + "/watched.png";
    writeFile(file, "data");
    {
        // Anything made once, on first use, is made here so that it falls inside the baseline.
        Recorder& warmUp = newRecorder();
        watch(dir, DISPATCH_VNODE_WRITE, warmUp);
        cancelAll();
    }
    Recorder& recorder = newRecorder();
    const int descriptors = openDescriptorCount();
    const int watches = inotifyWatchCount();
    for (int i = 0; i < 100; ++i) {
        std::shared_ptr<VnodeSource> folder = watch(dir, DISPATCH_VNODE_WRITE, recorder);
        std::shared_ptr<VnodeSource> single = watch(file, DISPATCH_VNODE_ALL, recorder);
        // Every tenth cycle writes into the folder, so some cancellations happen with events in
        // flight.
        if (i % 10 == 0)
            writeFile(dir + QStringLiteral("/f%1").arg(i), "x");
        folder->cancel();
        single->cancel();
    }
    // Also waits for the cancel handlers, so every descriptor has been closed before counting.
    cancelAll();
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(inotifyWatchCount(), watches);
}

TEST_F(VnodeSourceTest, CreationFailsOnBadInput)
{
    errno = 0;
    // A negative descriptor fails with EBADF, and a mask value not accepted fails with EINVAL.
    EXPECT_FALSE(VnodeSource::create(-1, DISPATCH_VNODE_WRITE, queue));
    EXPECT_EQ(errno, EBADF);
    const int fd = ovOpen(dir, O_EVTONLY);
    errno = 0;
    EXPECT_FALSE(VnodeSource::create(fd, 0x80, queue));
    EXPECT_EQ(errno, EINVAL);
    // Forces creation to fail with the given error; `TearDown` sets it back to 0.
    VnodeSource::setCreationFailureForTesting(ENOSPC);
    EXPECT_FALSE(VnodeSource::create(fd, DISPATCH_VNODE_WRITE, queue));
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

// An event-only descriptor cannot be read but follows its file: `ovPathForDescriptor` gives the
// new path after a rename, fails with ENOENT once the file is deleted and with EBADF once the
// descriptor is closed. `ovOpen` on a missing path fails with ENOENT.
TEST(DescriptorPathTest, EventOnlyDescriptorsCannotReadButFollowTheObject)
{
    const QString dir = makeTempDir(QStringLiteral("path"));
    writeFile(dir + "/a.png", "data");
    const int fd = ovOpen(dir + "/a.png", O_EVTONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_PATH);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    char byte;
    EXPECT_EQ(::read(fd, &byte, 1), -1);

    EXPECT_EQ(ovPathForDescriptor(fd), dir + "/a.png");
    QDir(dir).mkdir("sub");
    ASSERT_TRUE(QFile::rename(dir + "/a.png", dir + "/sub/b.png"));
    EXPECT_EQ(ovPathForDescriptor(fd), dir + "/sub/b.png");

    ASSERT_TRUE(QFile::remove(dir + "/sub/b.png"));
    errno = 0;
    EXPECT_FALSE(ovPathForDescriptor(fd));
    EXPECT_EQ(errno, ENOENT);
    ::close(fd);

    errno = 0;
    EXPECT_FALSE(ovPathForDescriptor(fd));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ovOpen(dir + "/missing", O_EVTONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A real file name that ends in " (deleted)" must still come back as its path, not as a deletion.
TEST(DescriptorPathTest, NameThatLooksDeletedIsStillAName)
{
    const QString dir = makeTempDir(QStringLiteral("path"));
    const QString path = dir + "/shot (deleted)";
    writeFile(path, "data");
    const int fd = ovOpen(path, O_EVTONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ovPathForDescriptor(fd), path);
    ::close(fd);
}

} // namespace
