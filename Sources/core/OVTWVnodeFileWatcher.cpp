/*
 * Watches one file through a vnode event source on a private serial queue. startWatching opens the
 * file for events only and hands the descriptor to the source, whose cancel handler closes it;
 * stopWatching cancels the source and clears the URL. Each delivery goes to fileDidChange, which
 * reports deletion and follows renames to the new path.
 */
#include "core/OVTWVnodeFileWatcher.h"

#include "core/TallywickError.h"
#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/base/Log.h"
#include "platform/dispatch/VnodeSource.h"

#include <cerrno>

OVTWVnodeFileWatcher::OVTWVnodeFileWatcher(const QUrl& fileURL)
    : m_queue(std::make_unique<DispatchQueue>(QStringLiteral("com.obrenvale.Tallywick.OVTWVnodeFileWatcher")))
    , m_fileURL(fileURL)
{
}

OVTWVnodeFileWatcher::~OVTWVnodeFileWatcher()
{
    if (m_source)
        stopWatching();
    // The cancel handler and any delivery still queued run now, while the watcher is whole.
    m_queue->sync([] {});
}

QUrl OVTWVnodeFileWatcher::fileURL() const
{
    std::lock_guard lock(m_mutex);
    return m_fileURL;
}

void OVTWVnodeFileWatcher::setDelegate(std::weak_ptr<OVTWVnodeFileWatcherDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<OVTWVnodeFileWatcherDelegate> OVTWVnodeFileWatcher::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

bool OVTWVnodeFileWatcher::startWatching(Error* error)
{
    // A running watcher returns true at once, without opening the file again.
    if (m_source)
        return true;
    const QUrl url = fileURL();
    // Read through the locked getter because the queue may be rewriting the URL after a rename.
    m_fileDescriptor = ovOpen(url.toLocalFile(), O_EVTONLY);
    if (m_fileDescriptor == -1) {
        const int openErrno = errno;
        OVLogError("Could not open file '%@' for events: %s", url, ovErrnoText(openErrno));
        setError(error, Error(NSPOSIXErrorDomain, openErrno));
        return false;
    }

    std::shared_ptr<VnodeSource> source = VnodeSource::create(m_fileDescriptor, EventMask, *m_queue);
    if (!source) {
        OVLogError("Failed to create dispatch source for events");
        // The field is reset only when the close succeeds; after a failed close it keeps its
        // number.
        if (ovClose(m_fileDescriptor) != 0)
            OVLogError("Failed close file descriptor %@: %s", m_fileDescriptor, ovErrnoText(errno));
        else
            m_fileDescriptor = -1;
        setError(error, tallywickErrorCreateVnodeDispatchSourceForFileURL(url));
        return false;
    }

    // The handlers work on the values of this source (its descriptor), never on the
    // watcher's fields, which a stop changes from the other thread.
    const int descriptor = m_fileDescriptor;
    VnodeSource* raw = source.get();
    // raw points at the source this handler belongs to; data() gives the event bits of the current
    // delivery.
    source->setEventHandler([this, raw, descriptor] { fileDidChange(raw->data(), descriptor); });
    source->setCancelHandler([descriptor] {
        if (ovClose(descriptor) != 0)
            OVLogError("Failed close file descriptor %@: %s", descriptor, ovErrnoText(errno));
    });
    m_source = std::move(source);
    // Handlers are installed before resume, so the first delivery already finds them.
    m_source->resume();
    return true;
}

bool OVTWVnodeFileWatcher::stopWatching(Error* error)
{
    if (!m_source) {
        setError(error, tallywickErrorNoVnodeDispatchSource());
        return false;
    }
    m_source->cancel();
    m_source.reset();
    // Only the field is cleared here; the close itself is left to the cancel handler.
    m_fileDescriptor = -1;
    std::lock_guard lock(m_mutex);
    // URL and stop flag change together under the lock, so a rename delivery already running
    // cannot write a new URL back after the stop.
    m_fileURL = QUrl();
    m_stopped = true;
    return true;
}

void OVTWVnodeFileWatcher::fileDidChange(unsigned long events, int descriptor)
{
    std::shared_ptr<OVTWVnodeFileWatcherDelegate> delegate;
    QUrl url;
    {
        std::lock_guard lock(m_mutex);
        // Both are copied under one lock and used outside it, so delegate callbacks run without
        // the mutex held.
        delegate = m_delegate.lock();
        url = m_fileURL;
    }
    const QString path = url.toLocalFile();

    // Bits are tested independently; one delivery can carry several, handled in the order delete,
    // write, attrib, rename, revoke.
    if (events & DISPATCH_VNODE_DELETE) {
        OVLogVerbose("DISPATCH_VNODE_DELETE %@", path);
        if (delegate)
            delegate->watcherFileURLWasDeleted(*this, url);
    }
    if (events & DISPATCH_VNODE_WRITE)
        OVLogVerbose("DISPATCH_VNODE_WRITE %@", path);
    if (events & DISPATCH_VNODE_ATTRIB)
        OVLogVerbose("DISPATCH_VNODE_ATTRIB %@", path);
    if (events & DISPATCH_VNODE_RENAME) {
        OVLogVerbose("DISPATCH_VNODE_RENAME %@", path);
        const QUrl oldURL = url;
        // The path is asked of the still-open descriptor, which refers to the file wherever it was
        // moved.
        const std::optional<QString> newPath = ovPathForDescriptor(descriptor);
        if (!newPath) {
            // On failure the URL stays as it was and the delegate is not told of the rename.
            OVLogError("Could not get file path of the renamed filesystem object %@: %s", descriptor, ovErrnoText(errno));
        } else {
            const QUrl newURL = QUrl::fromLocalFile(*newPath);
            {
                std::lock_guard lock(m_mutex);
                if (!m_stopped)
                    m_fileURL = newURL;
            }
            OVLogVerbose("  new path = %@", newURL.toLocalFile());
            if (delegate)
                delegate->watcherFileURLWasRenamedToFileURL(*this, oldURL, newURL);
        }
    }
    if (events & DISPATCH_VNODE_REVOKE)
        OVLogVerbose("DISPATCH_VNODE_REVOKE %@", path);
}
