#pragma once

#include "platform/base/Error.h"

#include <QString>

// The well-known folders a user files things into, from the XDG user folders.
enum class StandardFolder {
    Desktop,
    Documents,
    Downloads,
    // The system's applications folder: none on this platform, so locating it fails.
    Applications,
};

namespace StandardFolders {

// The folder's path, not created; empty with a Cocoa no-such-file error when the platform
// has no such folder.
QString path(StandardFolder folder, Error* error = nullptr);
QString homeDirectory();
QString rootDirectory();

// The name a file viewer shows for an item: its last component ("/" for the root).
QString displayNameAtPath(const QString& path);

} // namespace StandardFolders
