/*
 * Reads a regular file forward from a private offset with pread, and waits for more data through a
 * vnode source that watches write and extend events on a duplicate descriptor, with reports
 * delivered on the main queue. The Waiter is shared between the handle and the source's handlers,
 * which hold it only weakly, so an event arriving after the handle is gone does nothing. A write
 * that comes while no callback is set is remembered as pendingEvent and reported by the next wait,
 * so a write between a read and the next wait is not lost.
 */
#include "platform/files/FileHandle.h"

#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/VnodeSource.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The event source's side: whether somebody waits, and whether a write came while nobody did
// (so that a write between a read and the next wait is never missed).
struct FileHandle::Waiter {
    // Made by the first waitForDataInBackground call and reused by every later one.
    std::shared_ptr<VnodeSource> source;
    std::function<void()> callback;
    bool pendingEvent = false;

    // The callback is cleared before it runs, so each wait fires at most once and the callback may
    // register the next wait without that registration being wiped afterwards.
    void fire()
    {
        if (!callback)
            return;
        auto cb = std::move(callback);
        callback = nullptr;
        cb();
    }
};

std::unique_ptr<FileHandle> FileHandle::fileHandleForReadingAtPath(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    // O_NONBLOCK keeps the open from blocking on a FIFO with no writer; the regular-file check
    // below then closes such a descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    // Taken from the descriptor, so it describes the file actually opened even if the path is
    // replaced later.
    const FileIdentity identity = FileIdentity::ofDescriptor(fd);
    if (!identity.regularFile) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileHandle>(new FileHandle(fd, identity));
}

FileHandle::FileHandle(int descriptor, const FileIdentity& identity)
    : m_descriptor(descriptor), m_identity(identity), m_waiter(std::make_shared<Waiter>())
{
}

// Cancelling makes the source's cancel handler close its duplicate descriptor; clearing the
// callback means an already queued report finds nothing to run.
FileHandle::~FileHandle()
{
    if (m_waiter->source)
        m_waiter->source->cancel();
    m_waiter->callback = nullptr;
    ::close(m_descriptor);
}

QByteArray FileHandle::readDataToEndOfFile()
{
    QByteArray data;
    // For example size 10000 at offset 4000 reserves 6000 bytes; the loop still reads until pread
    // returns 0, so data appended meanwhile is included.
    const qint64 size = fileSize();
    if (size > m_offset)
        data.reserve(qsizetype(size - m_offset));
    char buffer[65536];
    for (;;) {
        // pread at m_offset ignores the descriptor's own position; EINTR retries, while an error
        // or end of file stops the loop and keeps what was read, with the offset advanced only by
        // the bytes actually got.
        const ssize_t n = ::pread(m_descriptor, buffer, sizeof buffer, off_t(m_offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, qsizetype(n));
        m_offset += n;
    }
    return data;
}

QByteArray FileHandle::readDataInRange(qint64 offset, qint64 length) const
{
    QByteArray data;
    char buffer[65536];
    while (length > 0) {
        // Reads at most 65536 bytes per call: offset 100 with length 200000 takes chunks of 65536,
        // 65536, 65536 and 3392, stopping early at end of file.
        const ssize_t n = ::pread(m_descriptor, buffer, size_t(std::min<qint64>(length, sizeof buffer)), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, qsizetype(n));
        offset += n;
        length -= n;
    }
    return data;
}

qint64 FileHandle::fileSize() const
{
    struct stat st {};
    // fstat reports the opened file even after it has been renamed or unlinked.
    return ::fstat(m_descriptor, &st) == 0 ? qint64(st.st_size) : -1;
}

bool FileHandle::waitForDataInBackground(std::function<void()> onData)
{
    std::weak_ptr<Waiter> weak = m_waiter;
    if (!m_waiter->source) {
        // The source gets its own descriptor: its cancel handler closes that one, the
        // handle's stays ours to close.
        const int watched = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
        if (watched < 0)
            return false;
        auto source = VnodeSource::create(watched, DISPATCH_VNODE_WRITE | DISPATCH_VNODE_EXTEND, DispatchQueue::main());
        if (!source) {
            ::close(watched);
            return false;
        }
        source->setEventHandler([weak] {
            if (auto w = weak.lock()) {
                if (w->callback)
                    w->fire();
                else
                    w->pendingEvent = true;
            }
        });
        source->setCancelHandler([watched] { ::close(watched); });
        m_waiter->source = source;
        source->resume();
    }
    m_waiter->callback = std::move(onData);
    // Data already there (written before the source existed, or while nobody waited) is
    // reported at once, from the event loop like every report.
    if (m_waiter->pendingEvent || fileSize() > m_offset) {
        m_waiter->pendingEvent = false;
        // Queued rather than called directly, so onData never runs inside this call; the weak
        // pointer makes it a no-op once the handle is destroyed.
        DispatchQueue::main().async([weak] {
            if (auto w = weak.lock())
                w->fire();
        });
    }
    return true;
}
