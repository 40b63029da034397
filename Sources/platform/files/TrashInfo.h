#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// One .trashinfo entry of a freedesktop Trash: the item's original path, percent-encoded as a
// URI path (absolute, or relative to the top folder of the Trash's volume), and its deletion
// date in local time to the second.
struct TrashInfo {
    QByteArray pathValue; // the Path value as it stands in the file
    QDateTime deletionDate; // invalid when missing or malformed

    // The entry's text for an item trashed from `originalPath` at `deletionDate`.
    static QByteArray text(const QString& originalPath, const QDateTime& deletionDate);
    // The entry of a .trashinfo file's text; false when it has no "[Trash Info]" group with a Path.
    static bool parse(const QByteArray& text, TrashInfo* info);

    // The paths the Path value can stand for, relative ones resolved against `topFolder`.
    // Older writers of ours put the path in unescaped: a value that is no valid encoding is
    // taken as it stands, and one that decodes to something else may be either.
    QStringList originalPaths(const QString& topFolder) const;
};
