#include "platform/files/FileIdentity.h"

#include <QFile>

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
    id.modifiedNanoseconds = qint64(st.st_mtim.tv_nsec);
    id.linkCount = quint64(st.st_nlink);
    id.directory = S_ISDIR(st.st_mode);
    id.valid = true;
    return id;
}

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

bool ovIsSameItemAtPaths(const QString& path, const QString& otherPath)
{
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
                QStringLiteral("The file “%1” was kept because it changed after it was read.").arg(name));
    return Error(NSCocoaErrorDomain, NSFileWriteUnknownError, info);
}
