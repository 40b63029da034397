/*
 * Builds and resolves bookmark data for a local file or folder as an XML property list.
 * bookmarkDataForURL cleans the path, stats it and stores the version, path, device, inode and
 * directory flag; URLByResolvingBookmarkData checks the size, format and version, stats the stored
 * path again, refuses an item of the other kind, and compares device and inode to report
 * staleness. Every failure goes out through setError as a Cocoa error, and both sides stat through
 * symbolic links.
 */
#include "platform/files/FolderBookmark.h"

#include "platform/base/PlaceholderFormat.h"
#include "platform/base/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Shared by writer and reader: renaming a key makes data written earlier unreadable.
const QString VersionKey = QStringLiteral("version");
const QString PathKey = QStringLiteral("path");
const QString DeviceKey = QStringLiteral("device");
const QString InodeKey = QStringLiteral("inode");
const QString IsDirectoryKey = QStringLiteral("isDirectory");

// Bookmarks are small; anything much larger is not one of ours.
constexpr qsizetype MaximumDataSize = 64 * 1024;

Error corruptData()
{
    return Error(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                 {{NSLocalizedDescriptionKey, QStringLiteral("The bookmark data isn’t in the correct format.")}});
}

// stat follows symbolic links, so a bookmark of a link records the target's device and inode; on
// failure errno is left for the caller's error.
bool statPath(const QString& path, struct stat* st)
{
    return ::stat(QFile::encodeName(path).constData(), st) == 0;
}

} // namespace

namespace FolderBookmark {

QByteArray bookmarkDataForURL(const QUrl& url, Error* error)
{
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
        setError(error, Error(NSCocoaErrorDomain, NSFileReadInvalidFileNameError,
                              {{NSLocalizedDescriptionKey, ovFormat("“%@” is not a file URL.", url.toString())}}));
        return {};
    }
    // "/a/b/../c/" is stored as "/a/c".
    const QString path = QDir::cleanPath(url.toLocalFile());
    struct stat st {};
    if (!statPath(path, &st)) {
        setError(error, Error::cocoaFile(errno, path, false));
        return {};
    }
    const QVariantMap dictionary{{VersionKey, CurrentVersion},
                                 {PathKey, path},
                                 {DeviceKey, qlonglong(st.st_dev)},
                                 {InodeKey, qlonglong(st.st_ino)},
                                 {IsDirectoryKey, S_ISDIR(st.st_mode)}};
    return PropertyList::toXml(dictionary, error);
}

QUrl URLByResolvingBookmarkData(const QByteArray& data, bool* isStale, Error* error)
{
    if (isStale)
        *isStale = false;
    if (data.isEmpty() || data.size() > MaximumDataSize) {
        setError(error, corruptData());
        return {};
    }
    const QVariant value = PropertyList::fromXmlData(data);
    const QVariantMap dictionary = value.toMap();
    const QVariant path = dictionary.value(PathKey);
    // Any failed check means corrupt data: the top level must be a dictionary, the version an
    // integer equal to CurrentVersion, and the path an absolute string, since a relative one would
    // resolve against the working directory.
    if (value.metaType().id() != QMetaType::QVariantMap || dictionary.value(VersionKey).metaType().id() != QMetaType::LongLong
        || dictionary.value(VersionKey).toLongLong() != CurrentVersion || path.metaType().id() != QMetaType::QString
        || !QDir::isAbsolutePath(path.toString())) {
        setError(error, corruptData());
        return {};
    }
    struct stat st {};
    if (!statPath(path.toString(), &st)) {
        setError(error, Error::cocoaFile(errno, path.toString(), false));
        return {};
    }
    // A file where a folder was (or the other way round) is not the item bookmarked: it does
    // not resolve, as a folder that is gone does not.
    if (S_ISDIR(st.st_mode) != dictionary.value(IsDirectoryKey).toBool()) {
        setError(error, Error::cocoaFile(S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR, path.toString(), false));
        return {};
    }
    // A folder deleted and recreated under the same path gets a new inode: isStale turns true
    // while the URL is still returned.
    if (isStale)
        *isStale = qlonglong(st.st_dev) != dictionary.value(DeviceKey).toLongLong()
                   || qlonglong(st.st_ino) != dictionary.value(InodeKey).toLongLong();
    return QUrl::fromLocalFile(path.toString());
}

} // namespace FolderBookmark
