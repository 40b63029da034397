/*
 * Implements FileManager's read-only queries and folder creation directly over POSIX calls,
 * turning each failure into a Cocoa file error through setError with errno as its source.
 * defaultManager is a function-local static, created on first use and shared by all callers.
 */
#include "platform/files/FileManager.h"

#include "platform/files/CreationTime.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

FileManager& FileManager::defaultManager()
{
    static FileManager manager;
    return manager;
}

namespace {

QDateTime fromTimestamp(const struct statx_timestamp& t)
{
    // Millisecond precision with nanoseconds truncated: tv_sec 5 and tv_nsec 1999999 give 5001 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

QString fileType(unsigned mode)
{
    if (S_ISREG(mode))
        return NSFileTypeRegular;
    if (S_ISDIR(mode))
        return NSFileTypeDirectory;
    if (S_ISLNK(mode))
        return NSFileTypeSymbolicLink;
    return NSFileTypeUnknown;
}

} // namespace

QVariantMap FileManager::attributesOfItemAtPath(const QString& path, Error* error) const
{
    struct statx st {};
    const QByteArray native = QFile::encodeName(path);
    // AT_SYMLINK_NOFOLLOW describes a link itself, not its target; STATX_BTIME is requested so a
    // creation time can be taken from the birth time.
    if (path.isEmpty() || statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW,
                                STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        // errno is read before setError runs, since building the error might change it.
        const int e = path.isEmpty() ? ENOENT : errno;
        setError(error, Error::cocoaFile(e, path, false));
        return {};
    }
    QVariantMap a;
    a.insert(NSFileType, fileType(st.stx_mode));
    a.insert(NSFileSize, qlonglong(st.stx_size));
    const QDateTime modified = fromTimestamp(st.stx_mtime);
    a.insert(NSFileModificationDate, modified);
    a.insert(NSFileCreationDate, fromTimestamp(ovCreationTimestamp(st)));
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    a.insert(NSFilePosixPermissions, qlonglong(st.stx_mode & 07777));
    a.insert(NSFileOwnerAccountID, qlonglong(st.stx_uid));
    a.insert(NSFileGroupOwnerAccountID, qlonglong(st.stx_gid));
    a.insert(NSFileReferenceCount, qlonglong(st.stx_nlink));
    // makedev joins statx's split major and minor numbers back into a single device number in the
    // form stat reports.
    a.insert(NSFileSystemNumber, qlonglong(makedev(st.stx_dev_major, st.stx_dev_minor)));
    a.insert(NSFileSystemFileNumber, qlonglong(st.stx_ino));
    return a;
}

bool FileManager::fileExistsAtPath(const QString& path, bool* isDirectory) const
{
    struct stat st {};
    // Follows symbolic links, unlike attributesOfItemAtPath: a dangling link counts as missing.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

QStringList FileManager::contentsOfDirectoryAtPath(const QString& path, Error* error) const
{
    DIR* dir = path.isEmpty() ? nullptr : ::opendir(QFile::encodeName(path).constData());
    if (!dir) {
        setError(error, Error::cocoaFile(path.isEmpty() ? ENOENT : errno, path, false));
        return {};
    }
    QStringList names;
    // readdir returns null both at the end and on error; errno is zeroed first so that only a real
    // read error leaves it set.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        // Skips exactly "." and "..", so other names beginning with a dot are still listed.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names << QFile::decodeName(n);
    }
    // Saved before closedir, which may change errno.
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        setError(error, Error::cocoaFile(readError, path, false));
        return {};
    }
    return names;
}

bool FileManager::createDirectoryAtPath(const QString& path, bool withIntermediateDirectories, Error* error) const
{
    const QByteArray native = QFile::encodeName(path);
    if (withIntermediateDirectories) {
        bool isDir = false;
        // An existing folder succeeds at once; an existing non-folder falls through to mkpath,
        // which fails on it.
        if (fileExistsAtPath(path, &isDir) && isDir)
            return true;
        if (!QDir().mkpath(path)) {
            // EACCES stands in when mkpath fails without leaving an errno.
            setError(error, Error::cocoaFile(errno ? errno : EACCES, path, true));
            return false;
        }
        return true;
    }
    // Mode 0777 is reduced by the process umask.
    if (::mkdir(native.constData(), 0777) != 0) {
        setError(error, Error::cocoaFile(errno, path, true));
        return false;
    }
    return true;
}

QString FileManager::desktopDirectory(bool create, Error* error) const
{
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Falls back to ~/Desktop when the configured location is empty or is the home folder itself,
    // so the returned folder is never home.
    if (desktop.isEmpty() || desktop == QDir::homePath())
        desktop = QDir::homePath() + QStringLiteral("/Desktop");
    if (create && !createDirectoryAtPath(desktop, true, error))
        return {};
    return desktop;
}
