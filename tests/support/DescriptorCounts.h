#pragma once

namespace tw::test {

// Entries of /proc/self/fd: a start/stop cycle that leaks a descriptor changes it.
int openDescriptorCount();
// Watches of the process's inotify instance (its fdinfo "inotify wd:" lines); -1 when unreadable.
int inotifyWatchCount();

} // namespace tw::test
