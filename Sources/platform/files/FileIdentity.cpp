/*
 * Builds FileIdentity values from lstat, stat or fstat; every failure yields a default, invalid
 * identity and stores errno through the optional out-parameter. ofItemAndFoldersHolding gathers,
 * without duplicates by device and inode, the identities whose removal would take an item with it:
 * the item itself, its link target and every folder above each. ovIsSameItemAtPaths compares two
 * paths through these identities, and ovFileChangedError builds the Cocoa write error reported
 * when a file is kept because its identity no longer matches.
 */
#include "platform/files/FileIdentity.h"

#include "platform/base/ElidedText.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

FileIdentity fromStat(const struct stat& st)
{
    FileIdentity id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.modifiedSeconds = qint64(st.st_mtim.tv_sec);
    // The nanosecond part of the modification time lets isUnchanged notice two writes within the
    // same second.
    id.modifiedNanoseconds = qint64(st.st_mtim.tv_nsec);
    id.linkCount = quint64(st.st_nlink);
    id.directory = S_ISDIR(st.st_mode);
    id.regularFile = S_ISREG(st.st_mode);
    id.valid = true;
    return id;
}

// The default identity has valid false and size -1, so it never compares equal to another
// identity, not even to another failed one.
FileIdentity failed(int* errnum, int e)
{
    if (errnum)
        *errnum = e;
    return {};
}

} // namespace

FileIdentity FileIdentity::ofItemAtPath(const QString& path, int* errnum)
{
    struct stat st {};
    // An empty path reports ENOENT without calling lstat at all.
    if (path.isEmpty())
        return failed(errnum, ENOENT);
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return failed(errnum, errno);
    return fromStat(st);
}

FileIdentity FileIdentity::ofPathFollowingLinks(const QString& path, int* errnum)
{
    struct stat st {};
    if (path.isEmpty())
        return failed(errnum, ENOENT);
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return failed(errnum, errno);
    return fromStat(st);
}

FileIdentity FileIdentity::ofDescriptor(int fd, int* errnum)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed(errnum, errno);
    return fromStat(st);
}

QList<FileIdentity> FileIdentity::ofItemAndFoldersHolding(const QString& path)
{
    QList<FileIdentity> held;
    const auto add = [&held](const FileIdentity& id) {
        // Drops invalid identities and any item already held, so a link and its target in the same
        // folder add that folder and its parents only once.
        if (id.valid && std::none_of(held.cbegin(), held.cend(), [&id](const FileIdentity& h) { return h.isSameItem(id); }))
            held.append(id);
    };
    const auto addFoldersAbove = [&add](const QString& item) {
        // Walked on the folder's real path, every link and "." on the way resolved.
        QString folder = QFileInfo(QFileInfo(item).absolutePath()).canonicalFilePath();
        while (!folder.isEmpty()) {
            add(ofPathFollowingLinks(folder));
            if (folder == QLatin1String("/"))
                break;
            // path() of "/a/b" is "/a" and of "/a" is "/"; the "/" check above stops the walk
            // because the parent of "/" is "/" again.
            folder = QFileInfo(folder).path();
        }
    };
    add(ofItemAtPath(path));
    addFoldersAbove(path);
    // Empty for a dangling link: then nothing more is held.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (!target.isEmpty()) {
        add(ofPathFollowingLinks(target));
        addFoldersAbove(target);
    }
    return held;
}

bool ovIsSameItemAtPaths(const QString& path, const QString& otherPath)
{
    // False when either path is missing, since isSameItem requires both identities to be valid.
    return FileIdentity::ofPathFollowingLinks(path).isSameItem(FileIdentity::ofPathFollowingLinks(otherPath));
}

Error ovFileChangedError(const QString& path)
{
    QVariantMap info;
    if (!path.isEmpty()) {
        info.insert(NSFilePathErrorKey, path);
        info.insert(NSURLErrorKey, QUrl::fromLocalFile(path));
    }
    const QString name = path.section(QLatin1Char('/'), -1);
    info.insert(NSLocalizedDescriptionKey,
                QStringLiteral("The file “%1” was kept because it changed after it was read.").arg(ovElidedName(name)));
    return Error(NSCocoaErrorDomain, NSFileWriteUnknownError, info);
}
