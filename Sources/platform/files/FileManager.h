#pragma once

#include "platform/base/Error.h"
#include "platform/files/FileIdentity.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>

// Attribute keys of attributesOfItemAtPath().
inline const QString NSFileType = QStringLiteral("NSFileType");
inline const QString NSFileTypeRegular = QStringLiteral("NSFileTypeRegular");
inline const QString NSFileTypeDirectory = QStringLiteral("NSFileTypeDirectory");
inline const QString NSFileTypeSymbolicLink = QStringLiteral("NSFileTypeSymbolicLink");
inline const QString NSFileTypeUnknown = QStringLiteral("NSFileTypeUnknown");
inline const QString NSFileSize = QStringLiteral("NSFileSize");
inline const QString NSFileCreationDate = QStringLiteral("NSFileCreationDate");
inline const QString NSFileModificationDate = QStringLiteral("NSFileModificationDate");
inline const QString NSFilePosixPermissions = QStringLiteral("NSFilePosixPermissions");
inline const QString NSFileOwnerAccountID = QStringLiteral("NSFileOwnerAccountID");
inline const QString NSFileGroupOwnerAccountID = QStringLiteral("NSFileGroupOwnerAccountID");
inline const QString NSFileReferenceCount = QStringLiteral("NSFileReferenceCount");
inline const QString NSFileSystemNumber = QStringLiteral("NSFileSystemNumber");
inline const QString NSFileSystemFileNumber = QStringLiteral("NSFileSystemFileNumber");

// The file manager's role. Paths are used as paths: nothing here goes through a shell.
// Failures are Cocoa file errors (errno mapped, the POSIX error as the underlying error).
class FileManager {
public:
    FileManager() = default;
    static FileManager& defaultManager();

    // Type, size, dates (creation from the birth time, else the modification time),
    // permissions, owner, link count, device and inode. Symbolic links are not followed.
    QVariantMap attributesOfItemAtPath(const QString& path, Error* error = nullptr) const;
    bool fileExistsAtPath(const QString& path, bool* isDirectory = nullptr) const;
    // Names of the entries of a folder, without "." and "..", in no fixed order.
    QStringList contentsOfDirectoryAtPath(const QString& path, Error* error = nullptr) const;
    bool createDirectoryAtPath(const QString& path, bool withIntermediateDirectories, Error* error = nullptr) const;
    // The user's Desktop folder (XDG desktop folder, else ~/Desktop), created when asked.
    QString desktopDirectory(bool create, Error* error = nullptr) const;

    // Moves a file; never replaces an existing destination (the "file exists" error).
    // Across file systems: copy into a temporary file beside the destination, link it into
    // place without replacing, then remove the source -- a file only while it is still the
    // file that was copied (a file still being written, or replaced meanwhile, keeps its
    // source and the copy is taken back: ovFileChangedError).
    bool moveItemAtURL(const QUrl& source, const QUrl& destination, Error* error = nullptr) const;
    bool copyItemAtURL(const QUrl& source, const QUrl& destination, Error* error = nullptr) const;
    bool removeItemAtURL(const QUrl& url, Error* error = nullptr) const;
    // Removes the file (or symbolic link) only while it is still `expected`, checked right
    // before the removal; never a folder, never recursive. Anything else is kept:
    // ovFileChangedError.
    bool removeFileAtURL(const QUrl& url, const FileIdentity& expected, Error* error = nullptr) const;
    // Freedesktop Trash; the URL of the item in the Trash through `resultingURL`.
    bool trashItemAtURL(const QUrl& url, QUrl* resultingURL = nullptr, Error* error = nullptr) const;
    // The Trash for the file only while it is still `expected`, as removeFileAtURL.
    bool trashFileAtURL(const QUrl& url, const FileIdentity& expected, QUrl* resultingURL = nullptr,
                        Error* error = nullptr) const;
};
