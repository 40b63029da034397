/*
 * Resolves the user's standard folders to paths: Desktop comes from the file manager, Documents
 * and Downloads from their XDG locations with a fallback under the home folder, and Applications
 * fails with an error. The remaining functions give the home and root folders and the name shown
 * for a path.
 */
#include "platform/files/StandardFolders.h"

#include "platform/files/FileManager.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace StandardFolders {

namespace {

QString userFolder(QStandardPaths::StandardLocation location, const QString& fallbackName)
{
    // The XDG user folder, else the conventional name; a user folder set to the home folder
    // itself means it is not configured.
    QString folder = QStandardPaths::writableLocation(location);
    if (folder.isEmpty() || QDir::cleanPath(folder) == QDir::homePath())
        folder = QDir::homePath() + QLatin1Char('/') + fallbackName;
    // cleanPath drops a trailing slash or doubled separators from either source, so
    // "/home/u/Docs/" comes back as "/home/u/Docs".
    return QDir::cleanPath(folder);
}

} // namespace

QString path(StandardFolder folder, Error* error)
{
    switch (folder) {
    case StandardFolder::Desktop:
        return FileManager::defaultManager().desktopDirectory(false, error);
    case StandardFolder::Documents:
        return userFolder(QStandardPaths::DocumentsLocation, QStringLiteral("Documents"));
    case StandardFolder::Downloads:
        return userFolder(QStandardPaths::DownloadLocation, QStringLiteral("Downloads"));
    case StandardFolder::Applications:
        break;
    }
    // Reached for Applications, the only case that does not return.
    setError(error, Error(NSCocoaErrorDomain, NSFileNoSuchFileError,
                          {{NSLocalizedDescriptionKey, QStringLiteral("This system has no Applications folder.")}}));
    return {};
}

QString homeDirectory()
{
    return QDir::homePath();
}

QString rootDirectory()
{
    return QDir::rootPath();
}

QString displayNameAtPath(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const QString name = QFileInfo(clean).fileName();
    // "/a/b/" gives "b"; for "/" fileName is empty, so the cleaned path "/" itself is returned.
    return name.isEmpty() ? clean : name;
}

} // namespace StandardFolders
