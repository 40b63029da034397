#pragma once

#include <QString>

// Shows files in the desktop's file manager (the file viewer's role).
namespace FileViewer {

// Selects the file in a file-manager window through org.freedesktop.FileManager1 when a file
// manager provides it on the session bus; otherwise opens the file's folder with the desktop's
// handler. `rootPath` is accepted for the caller's sake; file managers choose their own root.
// True when one of the two was started.
bool selectFile(const QString& path, const QString& rootPath = {});

// Whether a file manager answers org.freedesktop.FileManager1 (running or activatable).
bool hasFileManagerService();

}  // namespace FileViewer
