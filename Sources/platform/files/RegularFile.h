#pragma once

#include "platform/base/Error.h"

#include <QFile>
#include <QString>
#include <memory>

// Opens a file to read it as the user's data (a screenshot, an image to convert): symbolic
// links followed, a regular file only, and never waiting. A FIFO or device, or one put in the
// file's place meanwhile, is refused at once instead of hanging the caller or being read
// without end.
class RegularFile {
public:
    // Open for reading, or nullptr with a Cocoa read error (errno mapped; for anything but a
    // regular file, NSFileReadUnknownError saying what the path leads to).
    static std::unique_ptr<QFile> openForReading(const QString& path, Error* error = nullptr);
};
