/*
 * Checks FileWriters::ofFileAtPath, which answers None, Writing or Unknown for whether some
 * process holds a file open for writing. The first test builds each kind of item in one temporary
 * folder and checks the answer for each: a closed file, one open for reading, one open for
 * appending, a link to it, a shared writable mapping, a FIFO, a device link and the folder itself.
 * It also checks that the FIFO was never opened. The other two tests exercise the lease a look
 * takes: a writer racing the looks must neither stall nor be killed, and a hook run while the
 * lease is held makes that overlap certain.
 */
#include "platform/files/FileWriters.h"
#include "support/TestEnvironment.h"
#include "support/TestFifo.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using tw::test::makeTempDir;
using tw::test::TestFifo;
using tw::test::writeFile;

namespace {

using State = FileWriters::State;

// Gives each State a name, so that EXPECT_STREQ prints a readable name on a mismatch; "?" covers
// any value outside the three enumerators.
const char* nameOf(State state)
{
    switch (state) {
    case State::None:
        return "None";
    case State::Writing:
        return "Writing";
    case State::Unknown:
        return "Unknown";
    }
    return "?";
}

TEST(FileWriters, TellsWhetherAnyoneHoldsTheFileOpenForWriting)
{
    const QString dir = makeTempDir();
    // Every file gets the same 8192 bytes, and the mmap below uses that size as its length, so the
    // mapping never reaches past the end of mapped.png.
    const QByteArray bytes(8192, 'p');
    for (const char* name : {"closed.png", "reading.png", "writing.png", "mapped.png"})
        ASSERT_TRUE(writeFile(dir + "/" + name, bytes));
    // The relative target resolves inside dir, so this link names the very file that writer holds
    // open.
    ASSERT_TRUE(QFile::link("writing.png", dir + "/link to writing.png"));
    // A link to a character device, which is expected to answer Unknown, like the FIFO.
    ASSERT_TRUE(QFile::link("/dev/null", dir + "/device link.png"));
    TestFifo fifo(dir + "/pipe.png");
    ASSERT_TRUE(fifo.isValid());

    QFile reader(dir + "/reading.png");
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    QFile writer(dir + "/writing.png");
    // Append opens the file for writing without truncating it.
    ASSERT_TRUE(writer.open(QIODevice::Append));
    // A shared writable mapping keeps the file open for writing after its descriptor closed.
    const int mappedFd = ::open(QFile::encodeName(dir + "/mapped.png").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(mappedFd, 0);
    void* mapping = ::mmap(nullptr, size_t(bytes.size()), PROT_READ | PROT_WRITE, MAP_SHARED, mappedFd, 0);
    ::close(mappedFd);
    ASSERT_NE(mapping, MAP_FAILED);

    const struct {
        const char* name;
        State state;
    } cases[] = {
        {"closed.png", State::None},
        {"reading.png", State::None},
        {"writing.png", State::Writing},
        {"link to writing.png", State::Writing},
        {"mapped.png", State::Writing},
        {"missing.png", State::Unknown},
        {"pipe.png", State::Unknown},
        {"device link.png", State::Unknown},
        {"", State::Unknown}, // the folder
    };
    for (const auto& c : cases)
        EXPECT_STREQ(nameOf(FileWriters::ofFileAtPath(dir + "/" + c.name)), nameOf(c.state)) << c.name;
    // Opening a FIFO for reading with no writer blocks, so a reader count of zero shows that the
    // look inspected the FIFO without opening it.
    EXPECT_EQ(fifo.readersSeen(), 0) << "the FIFO was opened";

    writer.close();
    // With no writer left, the same path now answers None; munmap comes last because mapped.png is
    // not checked again.
    EXPECT_STREQ(nameOf(FileWriters::ofFileAtPath(dir + "/writing.png")), "None") << "after the writer's close";
    ::munmap(mapping, size_t(bytes.size()));
}

// A writer that opens the file while a look holds its lease breaks the lease: it must not
// wait for the lease to time out, and the break signal must not end this process.
TEST(FileWriters, AWriterOpeningDuringALookIsNeitherHeldUpNorSignalledToDeath)
{
    const QString path = makeTempDir() + "/shot.png";
    ASSERT_TRUE(writeFile(path, "pixels"));
    const QByteArray native = QFile::encodeName(path);
    std::atomic<bool> stop{false};
    std::atomic<qint64> longestOpenMs{0};
    std::atomic<int> opens{0};
    // Opens and closes the file for writing as fast as it can while the main thread looks, and
    // keeps the slowest open and the number of opens that succeeded.
    std::thread writer([&] {
        while (!stop) {
            QElapsedTimer timer;
            timer.start();
            const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
            // Only this thread stores into longestOpenMs, so the separate load and store cannot
            // lose a larger value.
            longestOpenMs = std::max<qint64>(longestOpenMs, timer.elapsed());
            if (fd >= 0) {
                ::close(fd);
                ++opens;
            }
            // Yielding leaves the main thread room to look between opens.
            std::this_thread::yield();
        }
    });
    int none = 0;
    int writing = 0;
    // The race runs for 700 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < end) {
        const State state = FileWriters::ofFileAtPath(path);
        // Each bool adds 0 or 1, so the counts grow per answer; an Unknown counts in neither.
        none += state == State::None;
        writing += state == State::Writing;
    }
    stop = true;
    writer.join();
    EXPECT_GT(none, 0);
    EXPECT_GT(writing, 0) << "the writer was never seen: the race was not run";
    EXPECT_GT(opens.load(), 0);
    // An open held up until the lease times out would exceed this one-second bound.
    EXPECT_LT(longestOpenMs.load(), 1000) << "a writer waited for the lease to break";
}

// The same overlap made certain: an open while the look holds the lease. Non-blocking, so the
// writer's open is refused at once, having begun to break the lease all the same.
TEST(FileWriters, AnOpenForWritingWhileTheLeaseIsHeldAnswersWriting)
{
    const QString path = makeTempDir() + "/shot.png";
    ASSERT_TRUE(writeFile(path, "pixels"));
    const QByteArray native = QFile::encodeName(path);
    const struct {
        const char* opener;
        int flags;
        State state;
    } cases[] = {
        {"a reader", O_RDONLY, State::None},
        {"a writer", O_WRONLY, State::Writing},
        {"a reader and writer", O_RDWR, State::Writing},
    };
    for (const auto& c : cases) {
        // open returns a descriptor or -1 and never -2, so a value still at -2 means the hook
        // never ran.
        int opened = -2;
        // The hook runs inside ofFileAtPath while the look holds its lease, so each open overlaps
        // it for certain.
        FileWriters::setWhileLeaseHeldForTesting([&] {
            opened = ::open(native.constData(), c.flags | O_NONBLOCK | O_CLOEXEC);
            if (opened >= 0)
                ::close(opened);
        });
        EXPECT_STREQ(nameOf(FileWriters::ofFileAtPath(path)), nameOf(c.state)) << c.opener;
        // An empty function removes the hook, so the next case and later tests look without it.
        FileWriters::setWhileLeaseHeldForTesting({});
        EXPECT_NE(opened, -2) << c.opener << ": the look took no lease";
    }
    // With every overlap over, a plain look answers None, so no lease or writer is left behind.
    EXPECT_STREQ(nameOf(FileWriters::ofFileAtPath(path)), "None") << "after the overlaps";
}

} // namespace
