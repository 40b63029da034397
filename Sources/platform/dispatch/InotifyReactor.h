#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class VnodeSource;

// The process's one inotify instance and the thread that reads it. Sources on the same
// object share one watch (inotify gives one watch descriptor per object); the watch goes
// when its last source is removed.
class InotifyReactor {
public:
    static InotifyReactor& shared();

    // Starts the instance and its reader thread on first use; false with errno on failure.
    bool addSource(VnodeSource* source, int descriptor, uint32_t inotifyMask);
    // Once this returns, the reactor no longer touches the source.
    void removeSource(VnodeSource* source);

    // The inotify descriptor (-1 before the first source), for diagnostics and tests.
    int inotifyDescriptor() const;
    // Acts as if the kernel's event queue had overflowed (events were lost).
    void simulateQueueOverflowForTesting();

private:
    InotifyReactor() = default;
    bool startLocked();
    void run();
    void dispatch(const char* buffer, long length);
    void overflowLocked(std::vector<std::shared_ptr<VnodeSource>>& held);

    mutable std::mutex m_mutex;
    int m_inotify = -1;
    std::unordered_map<int, std::vector<VnodeSource*>> m_sourcesByWatch;
};
