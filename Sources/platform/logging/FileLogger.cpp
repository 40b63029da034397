/*
 * Keeps an append-only log file per FileLogger, along with the file metadata used to choose and
 * retire log files. LogFileInfo reads a file's size and birth time, and an archived mark kept in
 * an extended attribute. FileLogger formats each message outside its mutex. Under the mutex it
 * opens a file on demand, writes the whole message, and rolls the file when it was moved or
 * deleted, reached the size limit or outlived the rolling period. Rolling marks the file archived,
 * closes it and tells the manager, so the next message opens a new file. m_fd, m_path and
 * m_creationDate are guarded by m_mutex.
 */
#include "platform/logging/FileLogger.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/CreationTime.h"
#include "platform/files/ExtendedAttributes.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

// ---- LogFileInfo ----

LogFileInfo LogFileInfo::read(const QString& path)
{
    LogFileInfo info;
    info.filePath = path;
    info.fileName = QFileInfo(path).fileName();
    struct statx st {};
    // AT_SYMLINK_NOFOLLOW stats a symlink itself. An empty path or a failed statx returns the info
    // with exists false and the other fields at their defaults.
    if (path.isEmpty() || ::statx(AT_FDCWD, native(path).constData(), AT_SYMLINK_NOFOLLOW,
                                  STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return info;
    info.exists = true;
    info.fileSize = qint64(st.stx_size);
    const struct statx_timestamp& born = ovCreationTimestamp(st);
    // Example: 10 s and 5 ns give 10000000005, and the date keeps only whole milliseconds.
    info.creationNanoseconds = qint64(born.tv_sec) * 1000000000 + born.tv_nsec;
    info.creationDate = QDateTime::fromMSecsSinceEpoch(info.creationNanoseconds / 1000000, Qt::UTC);
    info.isArchived = isArchivedAtPath(path);
    return info;
}

bool LogFileInfo::setArchived(const QString& path, bool archived, Error* error)
{
    if (archived)
        return ExtendedAttributes::setValue(path, LogFileArchivedAttribute, QByteArrayLiteral("1"), error);
    return ExtendedAttributes::removeValue(path, LogFileArchivedAttribute, error);
}

bool LogFileInfo::isArchivedAtPath(const QString& path)
{
    return ExtendedAttributes::hasValue(path, LogFileArchivedAttribute);
}

void LogFileInfo::sortNewestFirst(std::vector<LogFileInfo>& infos)
{
    std::stable_sort(infos.begin(), infos.end(), [](const LogFileInfo& a, const LogFileInfo& b) {
        if (a.creationNanoseconds != b.creationNanoseconds)
            return a.creationNanoseconds > b.creationNanoseconds;
        // Equal birth times put the larger file name first. stable_sort keeps the input order of
        // full ties.
        return a.fileName > b.fileName;
    });
}

// ---- FileLogger ----

FileLogger::FileLogger(std::shared_ptr<LogFileManager> manager)
    : m_manager(std::move(manager))
{
}

FileLogger::~FileLogger()
{
    // Closes without marking the file archived.
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileLogger::setMaximumFileSize(quint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_maximumFileSize = bytes;
}

quint64 FileLogger::maximumFileSize() const
{
    std::lock_guard lock(m_mutex);
    return m_maximumFileSize;
}

void FileLogger::setRollingFrequency(double seconds)
{
    std::lock_guard lock(m_mutex);
    m_rollingFrequency = seconds;
}

double FileLogger::rollingFrequency() const
{
    std::lock_guard lock(m_mutex);
    return m_rollingFrequency;
}

void FileLogger::setClock(Clock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

QDateTime FileLogger::now() const
{
    // The logging paths in this file call this with m_mutex held, which setClock also takes.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

QString FileLogger::currentLogFilePath() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

DispatchQueue& FileLogger::loggingQueue()
{
    // Never destroyed: work may still be queued while static objects go away at exit.
    static DispatchQueue* queue = new DispatchQueue(QStringLiteral("com.obrenvale.Tallywick.log.global"));
    return *queue;
}

void FileLogger::logMessage(const LogMessage& message)
{
    // A null text drops the message before any file is touched.
    const QString text = formattedMessage(message);
    if (text.isNull())
        return;
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');

    std::lock_guard lock(m_mutex);
    // Checked before writing, so a message never goes to a file that was renamed, removed or aged
    // past the period since the last write.
    if (m_fd >= 0 && (currentFileWasMovedOrDeleted() || currentFileIsTooOld()))
        rollLocked();
    if (m_fd < 0 && !openCurrentFile())
        return;

    qsizetype done = 0;
    // write may accept fewer bytes than asked. The loop continues from where it stopped and
    // retries on EINTR.
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The log cannot log its own failure; say it once where a person may see it.
            if (!m_reportedWriteFailure)
                std::fprintf(stderr, "FileLogger: cannot write to %s: %s\n", native(m_path).constData(), std::strerror(errno));
            m_reportedWriteFailure = true;
            break;
        }
        done += n;
    }
    // A complete write re-arms the one-time failure report.
    if (done == bytes.size())
        m_reportedWriteFailure = false;

    // Checked again after writing, so the next message starts a new file instead of growing a full
    // or old one.
    if (currentFileHasReachedMaximumSize() || currentFileIsTooOld())
        rollLocked();
}

void FileLogger::flush()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        ::fdatasync(m_fd);
}

void FileLogger::rollLogFile()
{
    std::lock_guard lock(m_mutex);
    rollLocked();
}

bool FileLogger::openCurrentFile()
{
    QString path;
    LogFileInfo info;
    // Only the first open may reuse the newest file, and only if it is not archived, is below the
    // size limit and is younger than the rolling period. A newest file that fails a limit is
    // archived instead. Later opens always create a new file.
    if (!m_openedBefore) {
        m_openedBefore = true;
        const std::vector<LogFileInfo> infos = m_manager->sortedLogFileInfos();
        if (!infos.empty() && !infos.front().isArchived) {
            const LogFileInfo& newest = infos.front();
            const bool tooBig = m_maximumFileSize > 0 && quint64(newest.fileSize) >= m_maximumFileSize;
            const bool tooOld = m_rollingFrequency > 0 && newest.creationDate.msecsTo(now()) >= qint64(m_rollingFrequency * 1000);
            if (!tooBig && !tooOld) {
                path = newest.filePath;
                info = newest;
            } else {
                LogFileInfo::setArchived(newest.filePath, true);
                m_manager->didArchiveLogFile(newest.filePath);
            }
        }
    }

    int fd = -1;
    // O_NOFOLLOW refuses a symlink. If the reused file cannot be opened, a new one is created
    // below.
    if (!path.isEmpty())
        fd = ::open(native(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        path = m_manager->createNewLogFile();
        if (path.isEmpty())
            return false;
        // A fresh file is live; a sidecar mark left by a pruned file with the same inode is not its own.
        LogFileInfo::setArchived(path, false);
        ExtendedAttributes::removeOrphanedSidecars(QFileInfo(path).path());
        fd = ::open(native(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "FileLogger: cannot open %s: %s\n", native(path).constData(), std::strerror(errno));
            return false;
        }
        // Its age runs from now by our own clock, the one the rolling period is judged by.
        info.creationDate = now();
    }
    m_fd = fd;
    m_path = path;
    // A reused file keeps its birth time as the start of its rolling period.
    m_creationDate = info.creationDate.isValid() ? info.creationDate : now();
    return true;
}

bool FileLogger::currentFileWasMovedOrDeleted() const
{
    struct stat open {};
    struct stat named {};
    // st_nlink 0 means the open file has no names left. A failed stat, or a different device or
    // inode, means the path now names another file or none.
    if (::fstat(m_fd, &open) != 0 || open.st_nlink == 0)
        return true;
    if (::stat(native(m_path).constData(), &named) != 0)
        return true;
    return named.st_dev != open.st_dev || named.st_ino != open.st_ino;
}

// By the file's own length: other processes may append to it too.
bool FileLogger::currentFileHasReachedMaximumSize() const
{
    struct stat st {};
    return m_maximumFileSize > 0 && ::fstat(m_fd, &st) == 0 && quint64(st.st_size) >= m_maximumFileSize;
}

bool FileLogger::currentFileIsTooOld() const
{
    // A period of 0 disables age rolling; a period of 86400 s rolls after 86400000 ms.
    return m_rollingFrequency > 0 && m_creationDate.msecsTo(now()) >= qint64(m_rollingFrequency * 1000);
}

void FileLogger::rollLocked()
{
    if (m_fd < 0)
        return;
    // Mark through the name when it still names our file (that also works with sidecars),
    // else through the descriptor, wherever the file went.
    if (!currentFileWasMovedOrDeleted())
        LogFileInfo::setArchived(m_path, true);
    else
        ExtendedAttributes::setValue(m_fd, LogFileArchivedAttribute, QByteArrayLiteral("1"));
    ::close(m_fd);
    // Clearing m_fd and m_path makes the next logMessage open a new file. The manager is given the
    // old path.
    m_fd = -1;
    const QString rolled = m_path;
    m_path.clear();
    m_manager->didRollAndArchiveLogFile(rolled);
}
