#pragma once

#include <QString>
#include <optional>

// Open for event notification only. The descriptor can be watched and its path read, but
// nothing can be read or written through it; on Linux it maps to O_PATH (ovOpen).
inline constexpr int O_EVTONLY = 0x8000;

// open(2) with O_EVTONLY mapped to O_PATH (keeping only O_DIRECTORY and O_NOFOLLOW, the
// flags O_PATH honours); every descriptor is close-on-exec. -1 with errno on failure.
int ovOpen(const QString& path, int flags);

// close(2); 0, else -1 with errno.
int ovClose(int fd);

// The system's text for an errno value ("No such file or directory").
QString ovErrnoText(int errnum);

// F_GETPATH's role: the current path of the object a descriptor refers to, read from
// /proc/self/fd. Empty with errno set on failure; ENOENT when the object has lost its
// name (deleted, or replaced by a rename over it).
std::optional<QString> ovPathForDescriptor(int fd);
