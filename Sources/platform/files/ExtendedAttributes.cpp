/*
 * Stores named byte values on files as extended attributes, falling back to sidecar files in the
 * same folder when the file system has no user attributes or when tests force it. A sidecar is
 * named by a prefix, the file's inode number and the attribute name, so it follows the file across
 * renames within the folder but stays behind when the file is deleted; removeOrphanedSidecars
 * deletes those whose inode matches no entry. Errors are reported as POSIX errors carrying the
 * path.
 */
#include "platform/files/ExtendedAttributes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Process-wide switch that makes every operation skip real attributes; the descriptor variant then
// fails with ENOTSUP.
std::atomic<bool> g_forceSidecars{false};

const QString SidecarPrefix = QStringLiteral(".xattr.");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// These codes mean the file system has no user attributes; they send the path-based calls to the
// sidecar.
bool noUserAttributes(int e)
{
    return e == ENOTSUP || e == EOPNOTSUPP;
}

bool fail(Error* error, int e, const QString& path)
{
    setError(error, Error::posix(e, path));
    return false;
}

// Replaces the sidecar's content entirely, retrying writes cut short by signals and continuing
// after partial writes; O_NOFOLLOW makes open fail rather than follow a symlink at the sidecar's
// name. New files get mode 0600 before the umask.
bool writeWhole(const QString& path, const QByteArray& bytes, Error* error)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(error, errno, path);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            return fail(error, e, path);
        }
        done += n;
    }
    ::close(fd);
    return true;
}

} // namespace

void ExtendedAttributes::setForceSidecarsForTesting(bool force)
{
    g_forceSidecars.store(force);
}

// lstat gives the inode of the path itself, not of a symlink's target: for inode 1234 and name
// user.tag the sidecar is .xattr.1234.user.tag beside it. An empty result means lstat failed.
QString ExtendedAttributes::sidecarPath(const QString& path, const QString& name)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return {};
    const QFileInfo info(path);
    return info.dir().filePath(SidecarPrefix + QString::number(qulonglong(st.st_ino)) + QLatin1Char('.') + name);
}

bool ExtendedAttributes::setValue(const QString& path, const QString& name, const QByteArray& value, Error* error)
{
    // Only a missing-support errno falls through to the sidecar; any other setxattr failure is
    // reported as it is.
    if (!g_forceSidecars.load()) {
        if (::setxattr(native(path).constData(), name.toUtf8().constData(), value.constData(), size_t(value.size()), 0) == 0)
            return true;
        if (!noUserAttributes(errno))
            return fail(error, errno, path);
    }
    const QString sidecar = sidecarPath(path, name);
    if (sidecar.isEmpty())
        return fail(error, errno, path);
    return writeWhole(sidecar, value, error);
}

bool ExtendedAttributes::setValue(int fd, const QString& name, const QByteArray& value, Error* error)
{
    // A descriptor gives no path for a sidecar, so with sidecars forced this variant can only
    // fail; its errors carry no path.
    if (g_forceSidecars.load())
        return fail(error, ENOTSUP, {});
    if (::fsetxattr(fd, name.toUtf8().constData(), value.constData(), size_t(value.size()), 0) == 0)
        return true;
    return fail(error, errno, {});
}

std::optional<QByteArray> ExtendedAttributes::value(const QString& path, const QString& name, Error* error)
{
    if (!g_forceSidecars.load()) {
        const QByteArray p = native(path);
        const QByteArray n = name.toUtf8();
        // The size probe and the read race with writers; a value that grows between them yields
        // ERANGE and the loop retries, up to four times.
        for (int tries = 0; tries < 4; ++tries) {
            const ssize_t size = ::getxattr(p.constData(), n.constData(), nullptr, 0);
            if (size < 0)
                break;
            QByteArray buffer(size, Qt::Uninitialized);
            const ssize_t got = ::getxattr(p.constData(), n.constData(), buffer.data(), size_t(buffer.size()));
            if (got >= 0) {
                buffer.truncate(got);
                return buffer;
            }
            if (errno != ERANGE) // ERANGE: it grew between the two calls
                break;
        }
        // ENODATA means the attribute is absent, which is no error; the sidecar is not consulted.
        if (errno == ENODATA)
            return std::nullopt;
        if (!noUserAttributes(errno)) {
            fail(error, errno, path);
            return std::nullopt;
        }
    }
    const QString sidecar = sidecarPath(path, name);
    if (sidecar.isEmpty()) {
        fail(error, errno, path);
        return std::nullopt;
    }
    QFile file(sidecar);
    // A missing or unreadable sidecar counts as no value and sets no error.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool ExtendedAttributes::hasValue(const QString& path, const QString& name)
{
    // Errors are dropped, so any failure, not only absence, reads as false.
    return value(path, name).has_value();
}

bool ExtendedAttributes::removeValue(const QString& path, const QString& name, Error* error)
{
    if (!g_forceSidecars.load()) {
        // Removing an absent attribute counts as success, as does unlinking a sidecar that does
        // not exist.
        if (::removexattr(native(path).constData(), name.toUtf8().constData()) == 0 || errno == ENODATA)
            return true;
        if (!noUserAttributes(errno))
            return fail(error, errno, path);
    }
    const QString sidecar = sidecarPath(path, name);
    if (sidecar.isEmpty())
        return fail(error, errno, path);
    if (::unlink(native(sidecar).constData()) != 0 && errno != ENOENT)
        return fail(error, errno, sidecar);
    return true;
}

// Collects the inodes of all non-sidecar entries, then deletes each sidecar whose inode part fails
// to parse or matches none of them; errors are ignored.
void ExtendedAttributes::removeOrphanedSidecars(const QString& folderPath)
{
    DIR* dir = ::opendir(native(folderPath).constData());
    if (!dir)
        return;
    QSet<qulonglong> inodes;
    QStringList sidecars;
    while (const dirent* entry = ::readdir(dir)) {
        const QString entryName = QFile::decodeName(entry->d_name);
        if (entryName.startsWith(SidecarPrefix))
            sidecars << entryName;
        else if (struct stat st {}; ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            inodes.insert(qulonglong(st.st_ino)); // d_ino can differ from st_ino on stacked file systems
    }
    ::closedir(dir);
    for (const QString& sidecar : sidecars) {
        // The inode sits between the prefix and the next dot: for .xattr.1234.user.tag the text
        // 1234 is parsed.
        const qsizetype end = sidecar.indexOf(QLatin1Char('.'), SidecarPrefix.size());
        bool ok = false;
        const qulonglong inode = sidecar.mid(SidecarPrefix.size(), end - SidecarPrefix.size()).toULongLong(&ok);
        if (!ok || !inodes.contains(inode))
            ::unlink(native(QDir(folderPath).filePath(sidecar)).constData());
    }
}
