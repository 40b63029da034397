// The changing operations of FileManager: move, copy, remove and Trash. None of them ever
// replaces an existing item, and a failure leaves the source as it was.
#include "platform/files/FileManager.h"

#include "platform/files/FileFaultInjection.h"
#include "platform/base/Log.h"
#include "platform/files/NoReplaceFile.h"
#include "platform/files/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool fail(Error* error, int errnum, const QString& path)
{
    setError(error, Error::cocoaFile(errnum, path, true));
    return false;
}

bool localPath(const QUrl& url, QString* path, Error* error)
{
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return fail(error, ENOENT, url.toString());
    *path = QDir::cleanPath(url.toLocalFile());
    return true;
}

// Copies the bytes of one open file into another; errno on failure, 0 on success.
int copyBytes(int in, int out, const QString& destination)
{
    if (const int injected = FileFaultInjection::dataWriteErrno(destination))
        return injected;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        break; // no kernel copy between these files: plain reads and writes
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
    }
}

void copyMetadata(int out, const struct stat& st)
{
    ::fchmod(out, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
}

// A regular file into a temporary file beside the destination, linked into place when complete.
bool copyRegularFile(const QString& source, const QString& destination, Error* error)
{
    const int in = ::open(native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(error, errno, source);
    struct stat st {};
    ::fstat(in, &st);
    NoReplaceFile out(destination);
    if (!out.open(error, st.st_mode & 07777)) {
        ::close(in);
        return false;
    }
    const int e = copyBytes(in, out.fd(), destination);
    ::close(in);
    if (e)
        return fail(error, e, destination);
    copyMetadata(out.fd(), st);
    return out.place(error);
}

bool removeTree(const QString& path, Error* error);

// Makes a folder's entries durable; a move removes its source only after this.
int syncFolder(const QString& path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int e = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return e;
}

// An item a folder copy took, so that a move removes just what it copied.
struct CopiedItem {
    QString path;
    FileIdentity identity;
    bool folder;
};

// Copies the contents of folder `source` into the existing, empty folder `target`; each item
// copied goes to `copied`, a folder after its contents.
bool copyFolderContents(const QString& source, const QString& target, Error* error,
                        QList<CopiedItem>* copied = nullptr)
{
    DIR* dir = ::opendir(native(source).constData());
    if (!dir)
        return fail(error, errno, source);
    bool ok = true;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const QString from = source + QLatin1Char('/') + QFile::decodeName(n);
        const QString to = target + QLatin1Char('/') + QFile::decodeName(n);
        struct stat st {};
        if (::lstat(native(from).constData(), &st) != 0) {
            ok = fail(error, errno, from);
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(native(to).constData(), 0700) != 0) {
                ok = fail(error, errno, to);
                break;
            }
            if (!copyFolderContents(from, to, error, copied)) {
                ok = false;
                break;
            }
            ::chmod(native(to).constData(), st.st_mode & 07777);
            if (copied)
                copied->append({from, {}, true});
        } else if (S_ISLNK(st.st_mode)) {
            QByteArray linkTarget(4096, 0);
            const ssize_t len = ::readlink(native(from).constData(), linkTarget.data(), size_t(linkTarget.size()));
            if (len < 0 || ::symlink(linkTarget.left(len).constData(), native(to).constData()) != 0) {
                ok = fail(error, errno, to);
                break;
            }
            if (copied)
                copied->append({from, FileIdentity::ofItemAtPath(from), false});
        } else if (S_ISREG(st.st_mode)) {
            const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
            const int out = in < 0 ? -1 : ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const FileIdentity read = in < 0 ? FileIdentity() : FileIdentity::ofDescriptor(in);
            int e = in < 0 || out < 0 ? errno : copyBytes(in, out, to);
            if (!e) {
                copyMetadata(out, st);
                if (::fsync(out) != 0)
                    e = errno;
            }
            // A file still being written is not copied whole: the copy fails.
            const bool changed = !e && (!FileIdentity::ofDescriptor(in).isUnchanged(read)
                                        || FileIdentity::ofDescriptor(out).size != read.size);
            if (!e && !changed && copied)
                copied->append({from, read, false});
            if (in >= 0)
                ::close(in);
            if (out >= 0)
                ::close(out);
            if (changed) {
                setError(error, ovFileChangedError(from));
                ok = false;
                break;
            }
            if (e) {
                ok = fail(error, e, to);
                break;
            }
        } // sockets, fifos and devices are not copied
    }
    ::closedir(dir);
    if (ok) {
        if (const int e = syncFolder(target))
            ok = fail(error, e, target);
    }
    return ok;
}

// A folder tree into a hidden temporary folder beside the destination, renamed into place
// without replacing once complete.
bool copyFolder(const QString& source, const QString& destination, Error* error,
                QList<CopiedItem>* copied = nullptr)
{
    if (const int injected = FileFaultInjection::entryChangeErrno(destination))
        return fail(error, injected, destination);
    const QFileInfo info(destination);
    QByteArray pattern = native(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return fail(error, errno, destination);
    const QString temporary = QFile::decodeName(pattern);
    struct stat st {};
    ::lstat(native(source).constData(), &st);
    bool ok = copyFolderContents(source, temporary, error, copied);
    if (ok) {
        ::chmod(pattern.constData(), st.st_mode & 07777);
        FileFaultInjection::runBeforePlaceHook(destination);
        if (::renameat2(AT_FDCWD, pattern.constData(), AT_FDCWD, native(destination).constData(), RENAME_NOREPLACE) != 0)
            ok = fail(error, errno, destination);
        else if (const int e = syncFolder(info.absolutePath()))
            return fail(error, e, destination);
    }
    if (!ok)
        removeTree(temporary, nullptr);
    return ok;
}

bool removeTree(const QString& path, Error* error)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return fail(error, errno, path);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(native(path).constData()) != 0)
            return fail(error, errno, path);
        return true;
    }
    DIR* dir = ::opendir(native(path).constData());
    if (!dir)
        return fail(error, errno, path);
    QStringList names;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
            names << QFile::decodeName(n);
    }
    ::closedir(dir);
    for (const QString& name : names)
        if (!removeTree(path + QLatin1Char('/') + name, error))
            return false;
    if (::rmdir(native(path).constData()) != 0)
        return fail(error, errno, path);
    return true;
}

bool copyItem(const QString& source, const QString& destination, Error* error)
{
    struct stat st {};
    if (::lstat(native(source).constData(), &st) != 0)
        return fail(error, errno, source);
    struct stat existing {};
    if (::lstat(native(destination).constData(), &existing) == 0)
        return fail(error, EEXIST, destination);
    if (errno != ENOENT && errno != ENOTDIR)
        return fail(error, errno, destination);
    if (S_ISREG(st.st_mode))
        return copyRegularFile(source, destination, error);
    if (S_ISDIR(st.st_mode))
        return copyFolder(source, destination, error);
    if (S_ISLNK(st.st_mode)) {
        if (const int injected = FileFaultInjection::entryChangeErrno(destination))
            return fail(error, injected, destination);
        QByteArray target(4096, 0);
        const ssize_t len = ::readlink(native(source).constData(), target.data(), size_t(target.size()));
        if (len < 0 || ::symlink(target.left(len).constData(), native(destination).constData()) != 0)
            return fail(error, errno, destination);
        return true;
    }
    return fail(error, ENOTSUP, source);
}

// Takes back a copy this move made: only while the destination is still that copy.
void takeBack(const QString& destination, const FileIdentity& copy)
{
    if (FileIdentity::ofItemAtPath(destination).isSameItem(copy))
        ::unlink(native(destination).constData());
}

// A regular file between file systems, read through one descriptor from first to last. The
// source is removed only while it is still the file that was copied, checked right before the
// removal; a file still being written (it grew or changed while it was copied) keeps its
// source and the copy is taken back. A source replaced by another file is kept as well; the
// copy then stays when it is all that is left of the copied file.
bool moveFileAcrossFileSystems(const QString& source, const QString& destination, const FileIdentity& found,
                               Error* error)
{
    const int in = ::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail(error, errno, source);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat st {};
    ::fstat(in, &st);
    const FileIdentity opened = FileIdentity::ofDescriptor(in);
    if (!opened.isUnchanged(found)) {
        setError(error, ovFileChangedError(source));
        return false;
    }

    NoReplaceFile out(destination);
    if (!out.open(error, st.st_mode & 07777))
        return false;
    if (const int e = copyBytes(in, out.fd(), destination))
        return fail(error, e, destination);
    copyMetadata(out.fd(), st);
    const FileIdentity copy = FileIdentity::ofDescriptor(out.fd());
    if (!FileIdentity::ofDescriptor(in).isUnchanged(opened) || copy.size != opened.size) {
        OVLogDebug("%@ changed while it was copied to %@", source, destination);
        setError(error, ovFileChangedError(source));
        return false; // the unplaced copy goes with `out`
    }
    if (!out.place(error))
        return false;

    if (const int injected = FileFaultInjection::entryChangeErrno(source)) {
        takeBack(destination, copy);
        return fail(error, injected, source);
    }
    const FileIdentity copied = FileIdentity::ofDescriptor(in);
    if (!FileIdentity::ofItemAtPath(source).isUnchanged(opened) || !copied.isUnchanged(opened)) {
        const bool copyIsAllThatIsLeft = copied.isUnchanged(opened) && copied.linkCount == 0;
        OVLogDebug("%@ changed or was replaced after it was copied to %@ (copy %@)", source, destination,
                   copyIsAllThatIsLeft ? "kept" : "taken back");
        if (!copyIsAllThatIsLeft)
            takeBack(destination, copy);
        setError(error, ovFileChangedError(source));
        return false;
    }
    if (::unlink(native(source).constData()) != 0) {
        const int e = errno;
        takeBack(destination, copy);
        return fail(error, e, source);
    }
    return true;
}

// Removes what a folder copy took and nothing else: a file only while it is unchanged, a
// folder only once empty, so whatever appeared or changed meanwhile stays (and the folders
// that hold it). Goes on past what it keeps; the first failure is the error.
bool removeCopied(const QList<CopiedItem>& copied, Error* error)
{
    bool ok = true;
    auto keep = [&](const Error& e) {
        if (ok)
            setError(error, e);
        ok = false;
    };
    for (const CopiedItem& item : copied) {
        const QByteArray path = native(item.path);
        if (item.folder) {
            if (::rmdir(path.constData()) != 0)
                keep(errno == ENOTEMPTY || errno == EEXIST ? ovFileChangedError(item.path)
                                                           : Error::cocoaFile(errno, item.path, true));
        } else if (!FileIdentity::ofItemAtPath(item.path).isUnchanged(item.identity)) {
            keep(ovFileChangedError(item.path));
        } else if (::unlink(path.constData()) != 0) {
            keep(Error::cocoaFile(errno, item.path, true));
        }
    }
    return ok;
}

// Between file systems: a complete copy beside the destination first, the source removed last.
bool moveAcrossFileSystems(const QString& source, const QString& destination, Error* error)
{
    struct stat st {};
    if (::lstat(native(source).constData(), &st) != 0)
        return fail(error, errno, source);
    if (S_ISREG(st.st_mode)) {
        struct stat existing {};
        if (::lstat(native(destination).constData(), &existing) == 0)
            return fail(error, EEXIST, destination);
        return moveFileAcrossFileSystems(source, destination, FileIdentity::ofItemAtPath(source), error);
    }
    const bool isFolder = S_ISDIR(st.st_mode);
    QList<CopiedItem> copied;
    if (isFolder) {
        struct stat existing {};
        if (::lstat(native(destination).constData(), &existing) == 0)
            return fail(error, EEXIST, destination);
        if (!copyFolder(source, destination, error, &copied))
            return false;
        copied.append({source, {}, true});
    } else if (!copyItem(source, destination, error)) {
        return false;
    }
    Error removeError;
    const int injected = FileFaultInjection::entryChangeErrno(source);
    if (injected)
        removeError = Error::cocoaFile(injected, source, true);
    if (!injected && (isFolder ? removeCopied(copied, &removeError) : removeTree(source, &removeError)))
        return true;
    // The source could not go: take the copy back so the move has not happened at all. A
    // folder's removal may have stopped halfway, and then the copy holds what the source lost.
    if ((injected || !isFolder) && ::lstat(native(source).constData(), &st) == 0)
        removeTree(destination, nullptr);
    setError(error, removeError);
    return false;
}

// The identity check before removing or trashing a file: a folder, or anything other than
// `expected`, is ovFileChangedError.
bool isStillExpectedFile(const QString& path, const FileIdentity& expected, Error* error)
{
    int e = 0;
    const FileIdentity present = FileIdentity::ofItemAtPath(path, &e);
    if (!present.isValid())
        return fail(error, e, path);
    if (present.directory || !present.isUnchanged(expected)) {
        setError(error, ovFileChangedError(path));
        return false;
    }
    return true;
}

} // namespace

bool FileManager::moveItemAtURL(const QUrl& sourceURL, const QUrl& destinationURL, Error* error) const
{
    QString source, destination;
    if (!localPath(sourceURL, &source, error) || !localPath(destinationURL, &destination, error))
        return false;
    int e = FileFaultInjection::renameErrno(source, destination);
    if (e == 0) {
        if (::renameat2(AT_FDCWD, native(source).constData(), AT_FDCWD, native(destination).constData(), RENAME_NOREPLACE) == 0)
            return true;
        e = errno;
    }
    struct stat st {};
    switch (e) {
    case EXDEV:
        return moveAcrossFileSystems(source, destination, error);
    case EINVAL:
        // A file system without RENAME_NOREPLACE: a hard link refuses an existing name just the same.
        if (::lstat(native(source).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::link(native(source).constData(), native(destination).constData()) != 0) {
                if (errno == EXDEV || errno == EPERM)
                    return moveAcrossFileSystems(source, destination, error);
                return fail(error, errno, destination);
            }
            // The name must still be the file just linked, or the unlink would take another.
            if (!FileIdentity::ofItemAtPath(source).isSameItem(FileIdentity::ofItemAtPath(destination))) {
                setError(error, ovFileChangedError(source));
                return false;
            }
            if (::unlink(native(source).constData()) != 0) {
                const int unlinkErrno = errno;
                ::unlink(native(destination).constData());
                return fail(error, unlinkErrno, source);
            }
            return true;
        }
        return fail(error, e, source);
    case ENOENT:
        return fail(error, e, ::lstat(native(source).constData(), &st) != 0 ? source : destination);
    case EEXIST:
    case ENOTEMPTY:
        return fail(error, EEXIST, destination);
    default:
        return fail(error, e, destination);
    }
}

bool FileManager::copyItemAtURL(const QUrl& sourceURL, const QUrl& destinationURL, Error* error) const
{
    QString source, destination;
    if (!localPath(sourceURL, &source, error) || !localPath(destinationURL, &destination, error))
        return false;
    return copyItem(source, destination, error);
}

bool FileManager::removeItemAtURL(const QUrl& url, Error* error) const
{
    QString path;
    if (!localPath(url, &path, error))
        return false;
    if (const int injected = FileFaultInjection::entryChangeErrno(path))
        return fail(error, injected, path);
    return removeTree(path, error);
}

bool FileManager::removeFileAtURL(const QUrl& url, const FileIdentity& expected, Error* error) const
{
    QString path;
    if (!localPath(url, &path, error))
        return false;
    if (const int injected = FileFaultInjection::entryChangeErrno(path))
        return fail(error, injected, path);
    if (!isStillExpectedFile(path, expected, error))
        return false;
    if (::unlink(native(path).constData()) != 0)
        return fail(error, errno, path);
    return true;
}

bool FileManager::trashFileAtURL(const QUrl& url, const FileIdentity& expected, QUrl* resultingURL, Error* error) const
{
    QString path;
    if (!localPath(url, &path, error))
        return false;
    if (!isStillExpectedFile(path, expected, error))
        return false;
    return trashItemAtURL(url, resultingURL, error);
}

bool FileManager::trashItemAtURL(const QUrl& url, QUrl* resultingURL, Error* error) const
{
    QString path;
    if (!localPath(url, &path, error))
        return false;
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return fail(error, errno, path);
    const FileFaultInjection::Fault fault = FileFaultInjection::faultForItem(path);
    if (fault == FileFaultInjection::Fault::TrashRefuses || fault == FileFaultInjection::Fault::ReadOnly)
        return fail(error, EACCES, path);
    QString pathInTrash;
    int e = 0;
    if (!Trash::moveItemToTrash(path, &pathInTrash, &e))
        return fail(error, e, path);
    if (resultingURL)
        *resultingURL = QUrl::fromLocalFile(pathInTrash);
    return true;
}
