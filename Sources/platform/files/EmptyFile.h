#pragma once

#include "platform/base/Error.h"

#include <QString>

namespace EmptyFile {

// Makes an empty file (mode 0644 before the umask); never replaces an existing one, which is
// the Cocoa "file exists" error. The fault seam's entry changes apply.
bool create(const QString& path, Error* error = nullptr);

} // namespace EmptyFile
