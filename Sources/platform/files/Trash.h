#pragma once

#include <QString>
#include <QUrl>

// Where the freedesktop Trash keeps what it holds: the home Trash ($XDG_DATA_HOME/Trash)
// and the per-volume Trash folders (.Trash-<uid>, .Trash/<uid>), each with files/ and info/.
namespace Trash {

// Whether the URL lies inside the files/ folder of a Trash.
bool containsURL(const QUrl& url);

// Whether a Trash holds an item that was trashed from `originalPath`: an entry in its info/
// folder whose Path names it, with its item in files/. Tells a move to the Trash that
// reached us as a deletion (a Trash on another volume copies, then deletes).
bool holdsItemTrashedFromPath(const QString& originalPath);

} // namespace Trash
