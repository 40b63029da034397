#pragma once

#include "platform/base/Error.h"

#include <QString>

#include <functional>

// Shows files in the desktop's file manager (the file viewer's role).
namespace FileViewer {

// Selects the file in a file-manager window through org.freedesktop.FileManager1 when a file
// manager provides it on the session bus; otherwise opens the file's folder with the desktop's
// handler. `rootPath` is accepted for the caller's sake; file managers choose their own root.
// True when one of the two was started; false with an error when neither could be (no file
// manager and nothing that opens folders). A failure found later (the desktop's opener ended
// with a failure status) goes to `onLaterFailure`, on the main thread.
bool selectFile(const QString& path, const QString& rootPath = {}, std::function<void(const Error&)> onLaterFailure = {},
                Error* error = nullptr);

// Whether a file manager answers org.freedesktop.FileManager1 (running or activatable).
bool hasFileManagerService();

}  // namespace FileViewer
