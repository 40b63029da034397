/*
 * Writes a new file beside its destination and puts it in place only when complete, never over an
 * existing entry. NoReplaceFile makes an unnamed O_TMPFILE file, or a hidden mkostemp file, in the
 * destination's folder; place() fsyncs it, links or renames it to the destination, then fsyncs the
 * folder. NoReplaceFileDevice writes through a copy of that descriptor, collecting contiguous
 * writes up to 1 MiB and issuing them with pwrite at recorded offsets, so its bytes reach the file
 * only once flushed, which must happen before place() closes the descriptor. FileFaultInjection
 * can force errors on open, on writes and before placing.
 */
#include "platform/files/NoReplaceFile.h"

#include "platform/files/FileFaultInjection.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 1 MiB: writes this large or larger bypass the buffer without being copied.
constexpr qint64 kBufferSize = 1 << 20;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The process's umask, read without changing it: umask() can only be read by setting it,
// and another thread creating a file in between would get the wrong mode.
mode_t processUmask()
{
    // Falls back to 022 when the file cannot be read or has no parsable Umask line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // "Umask:\t0022": mid(6) gives "\t0022", trimmed "0022", read in base 8 as 022.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022;
}

} // namespace

NoReplaceFile::NoReplaceFile(QString destinationPath)
    : m_destination(std::move(destinationPath))
{
}

NoReplaceFile::~NoReplaceFile()
{
    discard();
}

bool NoReplaceFile::open(Error* error, unsigned mode)
{
    // Reopening first drops any file an earlier open made.
    discard();
    const QFileInfo info(m_destination);
    const QString folder = info.absolutePath();
    if (const int injected = FileFaultInjection::entryChangeErrno(m_destination)) {
        setError(error, Error::cocoaFile(injected, m_destination, true));
        return false;
    }
    const QByteArray folderName = native(folder);
    // Opening the folder with O_TMPFILE gives a file with no name; the kernel applies the umask to
    // mode.
    m_fd = ::open(folderName.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (m_fd >= 0)
        return true;
    const int tmpfileErrno = errno;
    // Only these codes mean O_TMPFILE is unsupported; others, such as a missing or unwritable
    // folder, are real failures.
    if (tmpfileErrno != EOPNOTSUPP && tmpfileErrno != EISDIR && tmpfileErrno != EINVAL) {
        setError(error, Error::cocoaFile(tmpfileErrno, m_destination, true));
        return false;
    }
    // No O_TMPFILE on this file system: a hidden name that no screenshot pattern matches.
    QByteArray pattern = native(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-XXXXXX"));
    // mkostemp fills in XXXXXX within pattern and creates the file 0600, so fchmod then gives the
    // mode open would have: 0666 & ~022 = 0644.
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) {
        setError(error, Error::cocoaFile(errno, m_destination, true));
        return false;
    }
    ::fchmod(m_fd, mode & ~processUmask());
    m_tempPath = QFile::decodeName(pattern);
    return true;
}

bool NoReplaceFile::place(Error* error)
{
    if (m_fd < 0) {
        setError(error, Error::cocoaFile(EBADF, m_destination, true));
        return false;
    }
    if (const int injected = FileFaultInjection::dataWriteErrno(m_destination)) {
        setError(error, Error::cocoaFile(injected, m_destination, true));
        discard();
        return false;
    }
    // Synced before the name appears, so the destination never names a file with unwritten data.
    if (::fsync(m_fd) != 0) {
        setError(error, Error::cocoaFile(errno, m_destination, true));
        discard();
        return false;
    }
    FileFaultInjection::runBeforePlaceHook(m_destination);
    const QByteArray dst = native(m_destination);
    int rc;
    if (m_tempPath.isEmpty()) {
        // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW names the unnamed file; linkat fails with
        // EEXIST rather than replace.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
        rc = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, dst.constData(), AT_SYMLINK_FOLLOW);
    } else {
        const QByteArray tmp = native(m_tempPath);
        rc = ::renameat2(AT_FDCWD, tmp.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE);
        // EINVAL means the file system lacks RENAME_NOREPLACE; link also refuses to replace, then
        // the temporary name is dropped.
        if (rc != 0 && errno == EINVAL) {
            rc = ::link(tmp.constData(), dst.constData());
            if (rc == 0)
                ::unlink(tmp.constData());
        }
        // Cleared so a later discard() does not unlink a name that is gone.
        if (rc == 0)
            m_tempPath.clear();
    }
    if (rc != 0) {
        setError(error, Error::cocoaFile(errno, m_destination, true));
        discard();
        return false;
    }
    ::close(m_fd);
    // From here the object owns nothing.
    m_fd = -1;
    // The new entry is durable only once its folder is.
    const int dirFd = ::open(native(QFileInfo(m_destination).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The entry is placed already, so a failed open or fsync of the folder still returns true.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void NoReplaceFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(native(m_tempPath).constData());
        m_tempPath.clear();
    }
}

// The descriptor is borrowed, not owned; the injected write error is read once, here.
NoReplaceFileDevice::NoReplaceFileDevice(NoReplaceFile& file)
    : m_fd(file.fd())
    , m_injectedErrno(FileFaultInjection::dataWriteErrno(file.destinationPath()))
{
    m_buffer.reserve(kBufferSize);
    // Unbuffered makes QIODevice hand every write to writeData, which buffers itself; ReadWrite
    // lets readData serve reads.
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

NoReplaceFileDevice::~NoReplaceFileDevice()
{
    flushBuffer();
}

bool NoReplaceFileDevice::flushBuffer()
{
    // Sticky: after one failure the buffer is kept and nothing more is written.
    if (m_errno)
        return false;
    const char* p = m_buffer.constData();
    qint64 left = m_buffer.size();
    qint64 at = m_bufferStart;
    while (left > 0) {
        if (m_injectedErrno) {
            m_errno = m_injectedErrno;
            return false;
        }
        // pwrite at an explicit offset ignores the descriptor's own position; short writes loop
        // until all is out.
        const ssize_t n = ::pwrite(m_fd, p, size_t(left), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_errno = errno;
            return false;
        }
        p += n;
        at += n;
        left -= n;
    }
    m_buffer.clear();
    return true;
}

bool NoReplaceFileDevice::seek(qint64 pos)
{
    if (m_errno || pos < 0)
        return false;
    return QIODevice::seek(pos);
}

// Unflushed bytes can reach past the file's end: a 100-byte file with 20 buffered bytes starting
// at 90 reports 110.
qint64 NoReplaceFileDevice::size() const
{
    struct stat st {};
    const qint64 onDisk = ::fstat(m_fd, &st) == 0 ? qint64(st.st_size) : 0;
    return std::max(onDisk, m_bufferStart + qint64(m_buffer.size()));
}

qint64 NoReplaceFileDevice::readData(char* data, qint64 maxSize)
{
    // Flushing first lets a read see bytes still in the buffer.
    if (!flushBuffer())
        return -1;
    const ssize_t n = ::pread(m_fd, data, size_t(maxSize), pos());
    return n < 0 ? -1 : qint64(n);
}

qint64 NoReplaceFileDevice::writeData(const char* data, qint64 size)
{
    if (m_errno)
        return -1;
    const qint64 at = pos();
    // A write away from the buffer's end, after a seek, flushes first so the buffer stays one
    // contiguous run at m_bufferStart.
    if (!m_buffer.isEmpty() && m_bufferStart + m_buffer.size() != at && !flushBuffer())
        return -1;
    if (m_buffer.isEmpty())
        m_bufferStart = at;
    // Large writes go out straight from the caller's memory through fromRawData, after pending
    // bytes, keeping their order in the file.
    if (size >= kBufferSize) {
        if (!flushBuffer())
            return -1;
        m_bufferStart = at;
        m_buffer = QByteArray::fromRawData(data, size);
        const bool ok = flushBuffer();
        m_buffer = QByteArray();
        m_buffer.reserve(kBufferSize);
        return ok ? size : -1;
    }
    m_buffer.append(data, size);
    // A full buffer is written out at once.
    if (m_buffer.size() >= kBufferSize && !flushBuffer())
        return -1;
    return size;
}
