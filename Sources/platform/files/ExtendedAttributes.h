#pragma once

#include "platform/base/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Named values attached to a file (user extended attributes, "user." names). Where the file
// system keeps no user attributes (ENOTSUP), a value lives in a hidden sidecar file beside
// the item, named after the item's inode: it follows the item through renames within its
// folder, which is all the log files need. A move to another folder loses it.
class ExtendedAttributes {
public:
    // `name` is the full attribute name, e.g. "user.tallywick.log.archived".
    static bool setValue(const QString& path, const QString& name, const QByteArray& value, Error* error = nullptr);
    // The value, or nothing when the item has no such attribute (or cannot be read).
    static std::optional<QByteArray> value(const QString& path, const QString& name, Error* error = nullptr);
    static bool hasValue(const QString& path, const QString& name);
    // Removing an attribute the item does not have succeeds.
    static bool removeValue(const QString& path, const QString& name, Error* error = nullptr);

    // Through an open descriptor: follows the file wherever it was moved. Only real attributes;
    // false (ENOTSUP) where the file system has none.
    static bool setValue(int fd, const QString& name, const QByteArray& value, Error* error = nullptr);

    // Removes the sidecar files of `folderPath` whose item no longer exists there, so that a
    // later file with a reused inode does not inherit them.
    static void removeOrphanedSidecars(const QString& folderPath);

    // The sidecar file that stands in for `name` on `path` (empty when the item is missing).
    static QString sidecarPath(const QString& path, const QString& name);
    // Test seam: behave as if no file system kept user attributes.
    static void setForceSidecarsForTesting(bool force);
};
