#pragma once

#include "core/OVTWWatcher.h"

#include <QUrl>
#include <memory>
#include <mutex>

class DispatchQueue;
class OVTWVnodeFileWatcher;
class VnodeSource;

// Hears what happens to a watched file. Both callbacks run on the watcher's own queue;
// the default implementations do nothing.
class OVTWVnodeFileWatcherDelegate {
public:
    virtual ~OVTWVnodeFileWatcherDelegate() = default;
    // The watched file now lives at `newURL`.
    virtual void watcherFileURLWasRenamedToFileURL(OVTWVnodeFileWatcher& watcher, const QUrl& oldURL, const QUrl& newURL)
    {
        (void)watcher, (void)oldURL, (void)newURL;
    }
    virtual void watcherFileURLWasDeleted(OVTWVnodeFileWatcher& watcher, const QUrl& url)
    {
        (void)watcher, (void)url;
    }
};

// Follows one file through a vnode event source: reports its deletion, and its moves with
// the new path. Start, stop and setDelegate belong to one thread (the main thread); the
// events and delegate callbacks run on the watcher's serial queue. A stopped watcher has
// no file URL any more; a new start needs a new watcher.
class OVTWVnodeFileWatcher : public OVTWWatcher {
public:
    static constexpr unsigned long EventMask = 0x6B; // delete, write, attrib, rename, revoke

    explicit OVTWVnodeFileWatcher(const QUrl& fileURL);
    // Stops watching and waits until the queue has run the cancel handler, so nothing runs
    // for this watcher afterwards. Not to be destroyed from its own callbacks.
    ~OVTWVnodeFileWatcher() override;
    OVTWVnodeFileWatcher(const OVTWVnodeFileWatcher&) = delete;
    OVTWVnodeFileWatcher& operator=(const OVTWVnodeFileWatcher&) = delete;

    // Opens the file for events only and starts the source. False with a POSIX error
    // (errno of the open) or the error "cannot create its event source" (code 4).
    bool startWatching(Error* error = nullptr) override;
    // False with the error "no event source" (code 5) when not watching.
    bool stopWatching(Error* error = nullptr) override;

    // The watched file, following its moves; empty after a stop.
    QUrl fileURL() const;
    // Held weakly: read once per event, so a delegate that is gone is simply not told.
    void setDelegate(std::weak_ptr<OVTWVnodeFileWatcherDelegate> delegate);
    std::shared_ptr<OVTWVnodeFileWatcherDelegate> delegate() const;

    bool isWatching() const { return m_source != nullptr; }
    int fileDescriptor() const { return m_fileDescriptor; }
    DispatchQueue& queue() const { return *m_queue; }

private:
    // The event handler, on the queue, with the bits of one delivery.
    void fileDidChange(unsigned long events, int descriptor);

    std::unique_ptr<DispatchQueue> m_queue;
    std::shared_ptr<VnodeSource> m_source;
    int m_fileDescriptor = -1;

    mutable std::mutex m_mutex; // fileURL and delegate: written on the main thread, read on the queue
    QUrl m_fileURL;
    bool m_stopped = false;
    std::weak_ptr<OVTWVnodeFileWatcherDelegate> m_delegate;
};
