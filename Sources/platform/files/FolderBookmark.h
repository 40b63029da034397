#pragma once

#include "platform/base/Error.h"

#include <QByteArray>
#include <QUrl>

// Bookmark data of a folder (URL bookmark data's role): a versioned XML property-list
// dictionary {version, path, device, inode, isDirectory}. It resolves by path while the item
// is there; the device and inode only tell that the item at the path is another one (stale).
namespace FolderBookmark {

inline constexpr qint64 CurrentVersion = 1;

// The data of a file URL whose item exists; empty with a Cocoa file error otherwise.
QByteArray bookmarkDataForURL(const QUrl& url, Error* error = nullptr);

// The file URL the data names, when an item of the kind bookmarked (a folder, or not) is
// there; empty with an error when the data is not a bookmark of this kind, nothing is at its
// path, or a file now stands where a folder was. `isStale` tells that the item now at
// the path is not the one bookmarked (another device or inode).
QUrl URLByResolvingBookmarkData(const QByteArray& data, bool* isStale = nullptr, Error* error = nullptr);

} // namespace FolderBookmark
