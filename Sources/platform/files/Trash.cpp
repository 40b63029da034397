#include "platform/files/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>

#include <unistd.h>

namespace Trash {

namespace {

QString homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

QStringList trashFoldersFor(const QString& path)
{
    QStringList folders{homeTrash()};
    const QString top = QStorageInfo(QFileInfo(path).absolutePath()).rootPath();
    if (!top.isEmpty()) {
        const QString uid = QString::number(::getuid());
        const QString base = top == QLatin1String("/") ? QString() : top;
        folders << base + QStringLiteral("/.Trash-") + uid << base + QStringLiteral("/.Trash/") + uid;
    }
    return folders;
}

// The Path value of a .trashinfo file: percent-encoded, absolute or relative to the Trash's volume.
QString originalPathOfInfo(const QString& infoPath, const QString& trashFolder)
{
    QFile file(infoPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("Path="))
            continue;
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5).trimmed()));
        if (QDir::isAbsolutePath(value))
            return QDir::cleanPath(value);
        const QString volume = QStorageInfo(trashFolder).rootPath();
        return QDir::cleanPath(volume + QLatin1Char('/') + value);
    }
    return {};
}

} // namespace

bool containsURL(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (path.startsWith(QDir::cleanPath(homeTrash()) + QStringLiteral("/files/")))
        return true;
    static const QRegularExpression volumeTrash(QStringLiteral("/(\\.Trash-\\d+|\\.Trash/\\d+)/files/"));
    return volumeTrash.match(path).hasMatch();
}

bool holdsItemTrashedFromPath(const QString& originalPath)
{
    const QString wanted = QDir::cleanPath(originalPath);
    const QFileInfo original(wanted);
    const QString stem = original.completeBaseName();
    for (const QString& trash : trashFoldersFor(wanted)) {
        QDir info(trash + QStringLiteral("/info"));
        if (!info.exists())
            continue;
        // Entries are named after the item, with a number added on a collision.
        const QStringList entries = info.entryList({stem + QStringLiteral("*.trashinfo")}, QDir::Files | QDir::Hidden);
        for (const QString& entry : entries) {
            if (originalPathOfInfo(info.filePath(entry), trash) != wanted)
                continue;
            const QString item = trash + QStringLiteral("/files/") + entry.chopped(int(strlen(".trashinfo")));
            if (QFileInfo::exists(item) || QFileInfo(item).isSymLink())
                return true;
        }
    }
    return false;
}

} // namespace Trash
