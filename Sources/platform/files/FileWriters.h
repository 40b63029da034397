#pragma once

#include <QString>

// Whether some process still holds a file open for writing. The kernel tells through a read
// lease: it refuses one (EAGAIN) while any descriptor or shared mapping of the file is open
// for writing, in this process or any other. The lease is released as soon as it is granted,
// so a writer that opens the file meanwhile waits only for that, and the break signal it
// causes finds a handler instead of ending the process.
class FileWriters {
public:
    enum class State {
        None,    // nobody has it open for writing
        Writing, // some process has it open for writing
        Unknown, // no lease to be had: missing, not a regular file, a file of another owner,
                 // a file system without leases, or leases disabled
    };

    // Symbolic links followed; never blocks, not even on a FIFO or a device.
    static State ofFileAtPath(const QString& path);

    // Every look answers Unknown, as on a file system without leases.
    static void setLeasesUnavailableForTesting(bool unavailable);
};
