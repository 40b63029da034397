#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <QString>
#include <vector>

// Event bits of a vnode source (its mask and the data of a delivery).
enum VnodeEvent : unsigned long {
    DISPATCH_VNODE_DELETE = 0x01,
    DISPATCH_VNODE_WRITE = 0x02,
    DISPATCH_VNODE_EXTEND = 0x04,
    DISPATCH_VNODE_ATTRIB = 0x08,
    DISPATCH_VNODE_LINK = 0x10,
    DISPATCH_VNODE_RENAME = 0x20,
    DISPATCH_VNODE_REVOKE = 0x40,
};
inline constexpr unsigned long DISPATCH_VNODE_ALL = 0x7F;
// This platform's addition, outside GCD's bits and DISPATCH_VNODE_ALL: a file that was open
// for writing was closed (on a folder: such an entry of it).
inline constexpr unsigned long DISPATCH_VNODE_CLOSE_WRITE = 0x1000;

// What happened to one entry of a watched folder, by name (inotify knows; GCD does not).
struct VnodeEntryEvent {
    enum Kind {
        Created,  // made in place (a new file, link, folder)
        MovedIn,  // renamed into the folder or within it (the new name)
        Closed,   // closed after writing (DISPATCH_VNODE_CLOSE_WRITE)
        Removed,  // deleted, or renamed out of the folder or within it (the old name)
    };
    Kind kind;
    QString name;
    std::chrono::steady_clock::time_point at; // when the kernel's event was read
};

// The entry events of one delivery, oldest first. `lost` when some are missing (the kernel's
// queue overflowed, or more arrived in one delivery than are kept).
struct VnodeEntryEvents {
    std::vector<VnodeEntryEvent> events;
    bool lost = false;
};

// A vnode event source (GCD's role) over the process's one inotify instance.
//
// A source watches the object a descriptor (usually opened with O_EVTONLY) refers to and
// runs its event handler on its target queue. Events coalesce: at most one delivery per
// source is pending; events that arrive while it waits or runs are folded into it or into
// one further delivery, and data() reads the accumulated bits inside the handler.
//
// What the bits mean here:
//  - a folder: WRITE = an entry created, deleted, moved in or out, or lost events (queue
//    overflow: every folder source fires so that its owner lists the folder again);
//    EXTEND = an entry created or moved in; LINK = a subfolder came or went; CLOSE_WRITE = an
//    entry open for writing was closed; entryEvents() names the entries of each delivery;
//  - any object: DELETE = its last name is gone (unlink, or a rename over it), reported at
//    once even while some process still holds it open; WRITE = data written; EXTEND = it
//    grew; ATTRIB = metadata changed; LINK = its link count changed; RENAME = it was moved;
//    REVOKE = its file system was unmounted; CLOSE_WRITE = it was closed after writing.
//
// A source starts suspended: set the handlers, then resume(). cancel() stops deliveries
// (a delivery not yet started is dropped), removes the watch and runs the cancel handler on
// the target queue after any running event handler; that handler closes the descriptor.
// The handlers are released after the cancel handler ran. The target queue must outlive
// the source's cancellation.
class VnodeSource : public std::enable_shared_from_this<VnodeSource> {
public:
    using Handler = std::function<void()>;

    // A suspended source, or nullptr with errno set (a bad descriptor, a mask with unknown
    // bits, no inotify instance or watch to be had).
    static std::shared_ptr<VnodeSource> create(int descriptor, unsigned long mask, DispatchQueue& queue);
    // Dropping a source that was not cancelled removes its watch without running the
    // cancel handler.
    ~VnodeSource();
    VnodeSource(const VnodeSource&) = delete;
    VnodeSource& operator=(const VnodeSource&) = delete;

    void setEventHandler(Handler handler);
    void setCancelHandler(Handler handler);
    void resume();
    void cancel();
    bool isCancelled() const;

    // The bits of the delivery being handled (call it inside the event handler).
    unsigned long data() const { return m_data.load(); }
    // A folder's entry events of the delivery being handled (inside the event handler only).
    const VnodeEntryEvents& entryEvents() const { return m_deliveredEntries; }
    // At most this many entry events are kept for one delivery; more count as lost.
    static constexpr size_t MaximumEntryEvents = 4096;
    int handle() const { return m_descriptor; }
    unsigned long mask() const { return m_mask; }

    // Test seam: while set to a non-zero errno, create() fails with it.
    static void setCreationFailureForTesting(int errnum);

private:
    friend class InotifyReactor;
    VnodeSource(int descriptor, unsigned long mask, bool isDirectory, DispatchQueue& queue);

    // Called by the reactor, under its lock, with an event on the watched object, or on the
    // entry `entryName` of a watched folder (null for the object itself).
    void handleInotifyEvent(uint32_t inotifyMask, const char* entryName);
    void handleQueueOverflow();
    uint32_t inotifyMask() const;
    // Link count and size now; false when the descriptor cannot be examined.
    bool examine(unsigned long* linkCount, long long* size) const;
    unsigned long linkEvents(unsigned long linkCount);
    void post(unsigned long bits, const VnodeEntryEvent* entry = nullptr, bool entriesLost = false);
    void deliver();

    const int m_descriptor;
    const unsigned long m_mask;
    const bool m_isDirectory;
    DispatchQueue& m_queue;

    // Reactor side (touched only under the reactor's lock).
    int m_watch = -1;
    unsigned long m_linkCount = 0;
    long long m_size = 0;
    bool m_deleteReported = false;
    QString m_path;

    // Delivery side.
    mutable std::mutex m_mutex;
    unsigned long m_pending = 0;
    VnodeEntryEvents m_pendingEntries;
    bool m_scheduled = false;
    bool m_resumed = false;
    bool m_cancelled = false;
    std::shared_ptr<Handler> m_eventHandler;
    std::shared_ptr<Handler> m_cancelHandler;
    std::atomic<unsigned long> m_data{0};
    VnodeEntryEvents m_deliveredEntries; // the target queue's, while a handler runs
};
