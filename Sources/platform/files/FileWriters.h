#pragma once

#include <QString>
#include <functional>

// Whether some process still holds a file open for writing. The kernel tells through a read
// lease: it refuses one (EAGAIN) while any descriptor or shared mapping of the file is open
// for writing, in this process or any other. The lease is released as soon as it is granted,
// so a writer that opens the file meanwhile waits only for that, and the break signal it
// causes finds a handler instead of ending the process. Such a writer has begun to break the
// lease by the time it is released, and the look answers that someone writes.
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
    // Runs inside each look while it holds the lease (empty: none). Not thread-safe: set it
    // while no look runs.
    static void setWhileLeaseHeldForTesting(std::function<void()> hook);
};
