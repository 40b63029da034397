#pragma once

#include "platform/files/FileIdentity.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

// The freedesktop Trash: the home Trash ($XDG_DATA_HOME/Trash) for items on its file system,
// else the Trash of the item's volume ($topdir/.Trash/$uid where $topdir/.Trash is a sticky
// folder and no link, otherwise $topdir/.Trash-$uid), each with files/ and info/.
namespace Trash {

// Moves the item at `path` (a file, folder or link, never followed) into the Trash: its entry
// is made in info/ first (O_EXCL reserves the name), then the item is renamed into files/
// without replacing anything. The path in the Trash through `pathInTrash`. On failure errno is
// in `errnum`, the item stays where it was and no entry is left behind.
bool moveItemToTrash(const QString& path, QString* pathInTrash, int* errnum);

// Whether the URL lies inside the files/ folder of a Trash that can hold it: the home Trash or
// a Trash at the top of the URL's volume for this user, under whatever spelling either is reached.
bool containsURL(const QUrl& url);

// Whether a Trash holds the item `identity` that was trashed from `originalPath`, told after
// the item's name went: an entry in info/ whose Path names it, its item in files/, and on the
// item's own file system the very same item (device and inode); a Trash on another file
// system copies, then deletes, so there the entry must be made at or after `since`. Tells a
// move to the Trash that reached us as a deletion.
bool holdsItemTrashedFrom(const QString& originalPath, const FileIdentity& identity, const QDateTime& since);

} // namespace Trash
