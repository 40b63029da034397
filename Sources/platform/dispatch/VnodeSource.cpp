/*
 * Turns raw inotify events from the shared reactor into coalesced vnode event bits and delivers
 * them on a source's target queue. create checks the mask and descriptor, records the link count,
 * size and, for RENAME, the path as a baseline, then registers with the reactor using the inotify
 * mask derived from the vnode mask. The reactor calls handleInotifyEvent or handleQueueOverflow
 * under its lock; both work out bits, comparing fresh fstat results with the baseline, and hand
 * them to post. post folds bits and entry events into the pending set under the source's own mutex
 * and queues at most one deliver, and only after resume. cancel drops pending work, unregisters
 * from the reactor and queues the cancel handler behind any delivery.
 */
#include "platform/dispatch/VnodeSource.h"

#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/InotifyReactor.h"

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <utility>

namespace {
// Non-zero makes every create fail with this errno; it is atomic so tests can set it from any
// thread.
std::atomic<int> g_creationFailure{0};

// The inotify events that mean a folder's entry list changed; used both to ask for them and to map
// them back to WRITE.
constexpr uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
} // namespace

void VnodeSource::setCreationFailureForTesting(int errnum)
{
    g_creationFailure.store(errnum);
}

std::shared_ptr<VnodeSource> VnodeSource::create(int descriptor, unsigned long mask, DispatchQueue& queue)
{
    // The test seam is checked first, so it wins over every other failure.
    if (const int failure = g_creationFailure.load()) {
        errno = failure;
        return nullptr;
    }
    // Only the seven GCD bits and CLOSE_WRITE are accepted: 0x1002 passes, while 0x80 or 0 gives
    // EINVAL.
    if ((mask & ~(DISPATCH_VNODE_ALL | DISPATCH_VNODE_CLOSE_WRITE)) || mask == 0) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st {};
    // fstat both checks the descriptor and supplies the folder flag and the baseline link count
    // and size that later events are compared with.
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0) {
        errno = EBADF;
        return nullptr;
    }
    // Built with new because the constructor is private, which make_shared could not reach.
    std::shared_ptr<VnodeSource> source(new VnodeSource(descriptor, mask, S_ISDIR(st.st_mode), queue));
    source->m_linkCount = st.st_nlink;
    source->m_size = st.st_size;
    // The path is kept only when RENAME is asked for; it is the baseline that overflow handling
    // compares against, and stays empty when no path can be had.
    if (mask & DISPATCH_VNODE_RENAME)
        source->m_path = ovPathForDescriptor(descriptor).value_or(QString());
    // Registered last, once the baseline is in place, since the reactor thread may call
    // handleInotifyEvent as soon as the watch exists.
    if (!InotifyReactor::shared().addSource(source.get(), descriptor, source->inotifyMask())) {
        // errno is saved because destroying the source could overwrite it before the caller reads
        // it.
        const int saved = errno;
        source->m_cancelled = true; // nothing to remove in the destructor
        source.reset();
        errno = saved;
        return nullptr;
    }
    return source;
}

VnodeSource::VnodeSource(int descriptor, unsigned long mask, bool isDirectory, DispatchQueue& queue)
    : m_descriptor(descriptor), m_mask(mask), m_isDirectory(isDirectory), m_queue(queue)
{
}

VnodeSource::~VnodeSource()
{
    // m_cancelled is read under the lock; a source that create rejected or that was cancelled is
    // already off the reactor, so only the others unregister here.
    bool cancelled;
    {
        std::lock_guard lock(m_mutex);
        cancelled = m_cancelled;
    }
    if (!cancelled)
        InotifyReactor::shared().removeSource(this);
}

// For a folder, WRITE and LINK need all entry events and EXTEND only those that add entries; for a
// file, WRITE and EXTEND both need IN_MODIFY, EXTEND being told apart later by comparing sizes.
uint32_t VnodeSource::inotifyMask() const
{
    uint32_t m = 0;
    if (m_isDirectory) {
        if (m_mask & (DISPATCH_VNODE_WRITE | DISPATCH_VNODE_LINK))
            m |= kEntryChanges;
        if (m_mask & DISPATCH_VNODE_EXTEND)
            m |= IN_CREATE | IN_MOVED_TO;
    } else if (m_mask & (DISPATCH_VNODE_WRITE | DISPATCH_VNODE_EXTEND)) {
        m |= IN_MODIFY;
    }
    if (m_mask & DISPATCH_VNODE_CLOSE_WRITE)
        m |= IN_CLOSE_WRITE;
    // A lost last name shows as a link-count change (IN_ATTRIB) at once; IN_DELETE_SELF
    // only comes when the object is finally freed, which our own descriptor delays.
    if (m_mask & (DISPATCH_VNODE_DELETE | DISPATCH_VNODE_ATTRIB | DISPATCH_VNODE_LINK))
        m |= IN_ATTRIB;
    if (m_mask & DISPATCH_VNODE_DELETE)
        m |= IN_DELETE_SELF;
    if (m_mask & DISPATCH_VNODE_RENAME)
        m |= IN_MOVE_SELF;
    return m; // IN_UNMOUNT and IN_IGNORED come unasked
}

bool VnodeSource::examine(unsigned long* linkCount, long long* size) const
{
    struct stat st {};
    if (::fstat(m_descriptor, &st) != 0)
        return false;
    *linkCount = st.st_nlink;
    *size = st.st_size;
    return true;
}

// Any change from the baseline link count is LINK, and a count of zero is DELETE unless already
// reported: baseline 2 and new count 0 give LINK|DELETE, and the baseline becomes 0.
unsigned long VnodeSource::linkEvents(unsigned long linkCount)
{
    unsigned long bits = 0;
    if (linkCount != m_linkCount)
        bits |= DISPATCH_VNODE_LINK;
    if (linkCount == 0 && !m_deleteReported)
        bits |= DISPATCH_VNODE_DELETE;
    m_linkCount = linkCount;
    return bits;
}

// Named events concern entries of a watched folder and queue one entry event; unnamed ones concern
// the object itself, where WRITE, EXTEND, LINK and DELETE are worked out by re-examining the
// descriptor.
void VnodeSource::handleInotifyEvent(uint32_t m, const char* entryName)
{
    unsigned long bits = 0;
    if (m & IN_UNMOUNT)
        bits |= DISPATCH_VNODE_REVOKE;
    if (m & IN_CLOSE_WRITE)
        bits |= DISPATCH_VNODE_CLOSE_WRITE;
    if (entryName) {
        // Events on the entries of a watched folder.
        if (m & kEntryChanges)
            bits |= DISPATCH_VNODE_WRITE;
        if (m & (IN_CREATE | IN_MOVED_TO))
            bits |= DISPATCH_VNODE_EXTEND;
        // IN_ISDIR marks the entry as a folder, so LINK is set only when a subfolder is created,
        // deleted or moved.
        if ((m & IN_ISDIR) && (m & kEntryChanges))
            bits |= DISPATCH_VNODE_LINK;
        // Masked before the entry is built, so an entry event is queued only when some asked-for
        // bit results; named events on a non-folder source are dropped.
        bits &= m_mask;
        if (!bits || !m_isDirectory)
            return;
        // inotify gives one kind per named event.
        VnodeEntryEvent entry{VnodeEntryEvent::Removed, QString::fromLocal8Bit(entryName), std::chrono::steady_clock::now()};
        // The kind defaults to Removed, which covers IN_DELETE and IN_MOVED_FROM.
        if (m & IN_CREATE)
            entry.kind = VnodeEntryEvent::Created;
        else if (m & IN_MOVED_TO)
            entry.kind = VnodeEntryEvent::MovedIn;
        else if (m & IN_CLOSE_WRITE)
            entry.kind = VnodeEntryEvent::Closed;
        post(bits, &entry);
        return;
    }
    // IN_ATTRIB also arrives for the link-count drop of an unlink, so it is first checked as a
    // link change and reported as ATTRIB only when the count did not move.
    if (m & (IN_MODIFY | IN_ATTRIB)) {
        unsigned long linkCount = m_linkCount;
        long long size = m_size;
        // When fstat fails the baselines stay as they were; a modification still reports WRITE,
        // but growth and link changes cannot be judged.
        if (examine(&linkCount, &size)) {
            if (m & IN_MODIFY) {
                bits |= DISPATCH_VNODE_WRITE;
                // EXTEND means the size grew against the last size seen: 100 to 150 bytes gives
                // WRITE|EXTEND, 150 to 40 only WRITE.
                if (size > m_size)
                    bits |= DISPATCH_VNODE_EXTEND;
                m_size = size;
            }
            if (m & IN_ATTRIB) {
                const unsigned long linkBits = linkEvents(linkCount);
                bits |= linkBits ? linkBits : (unsigned long)DISPATCH_VNODE_ATTRIB;
            }
        } else if (m & IN_MODIFY) {
            bits |= DISPATCH_VNODE_WRITE;
        }
    }
    // m_deleteReported keeps DELETE to one report, whether it first came from a zero link count or
    // from IN_DELETE_SELF.
    if ((m & IN_DELETE_SELF) && !m_deleteReported)
        bits |= DISPATCH_VNODE_DELETE;
    if (m & IN_MOVE_SELF) {
        bits |= DISPATCH_VNODE_RENAME;
        // The new path becomes the baseline that overflow handling compares against.
        m_path = ovPathForDescriptor(m_descriptor).value_or(QString());
    }
    // Masking last keeps unasked bits out, including REVOKE from IN_UNMOUNT, which inotify sends
    // unasked.
    bits &= m_mask;
    // DELETE counts as reported only when it survives the mask.
    if (bits & DISPATCH_VNODE_DELETE)
        m_deleteReported = true;
    post(bits);
}

// After lost events every folder source reports WRITE, and each source re-examines its descriptor
// so link, size and path changes since the last baseline still show.
void VnodeSource::handleQueueOverflow()
{
    // Events were lost: folders list themselves again; other objects are compared with
    // what was last seen of them.
    unsigned long bits = m_isDirectory ? (unsigned long)DISPATCH_VNODE_WRITE : 0ul;
    // Which entries changed is unknown now.
    const bool entriesLost = m_isDirectory;
    unsigned long linkCount = m_linkCount;
    long long size = m_size;
    if (examine(&linkCount, &size)) {
        bits |= linkEvents(linkCount);
        // Sizes are compared only for non-folders; a folder's WRITE is already set.
        if (!m_isDirectory && size != m_size) {
            bits |= DISPATCH_VNODE_WRITE;
            if (size > m_size)
                bits |= DISPATCH_VNODE_EXTEND;
            m_size = size;
        }
    }
    if (m_mask & DISPATCH_VNODE_RENAME) {
        const QString path = ovPathForDescriptor(m_descriptor).value_or(QString());
        // An empty path means none could be had; it neither counts as a rename nor replaces the
        // baseline.
        if (!path.isEmpty() && path != m_path)
            bits |= DISPATCH_VNODE_RENAME;
        if (!path.isEmpty())
            m_path = path;
    }
    bits &= m_mask;
    if (bits & DISPATCH_VNODE_DELETE)
        m_deleteReported = true;
    // A folder source's delivery gets its entry list flagged lost whenever some bit survives the
    // mask.
    post(bits, nullptr, entriesLost && bits);
}

// Folds bits and entries into the pending delivery under the source's mutex and queues deliver
// only when none is queued and the source was resumed, so a suspended source keeps accumulating
// until resume. Entry events beyond MaximumEntryEvents are dropped and mark the list lost.
void VnodeSource::post(unsigned long bits, const VnodeEntryEvent* entry, bool entriesLost)
{
    if (!bits)
        return;
    std::shared_ptr<VnodeSource> self;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_pending |= bits;
        if (entriesLost)
            m_pendingEntries.lost = true;
        if (entry) {
            if (m_pendingEntries.events.size() < MaximumEntryEvents)
                m_pendingEntries.events.push_back(*entry);
            else
                m_pendingEntries.lost = true;
        }
        if (m_scheduled || !m_resumed)
            return;
        // Fails once no owner holds the source any more; then nothing is queued.
        self = weak_from_this().lock();
        if (!self)
            return;
        m_scheduled = true;
    }
    // Queued outside the lock; the captured shared pointer keeps the source alive until deliver
    // has run.
    m_queue.async([self] { self->deliver(); });
}

// m_scheduled is cleared and the pending bits and entries are taken under the lock, so events
// arriving while the handler runs start a further delivery.
void VnodeSource::deliver()
{
    unsigned long bits;
    std::shared_ptr<Handler> handler;
    VnodeEntryEvents entries;
    {
        std::lock_guard lock(m_mutex);
        m_scheduled = false;
        if (m_cancelled)
            return;
        bits = m_pending;
        m_pending = 0;
        entries = std::exchange(m_pendingEntries, VnodeEntryEvents());
        // The handler is held by shared pointer, so setEventHandler or cancel replacing it cannot
        // destroy the function while it runs.
        handler = m_eventHandler;
    }
    if (!bits || !handler || !*handler)
        return;
    // data() and entryEvents() hold this delivery only while the handler runs and are reset
    // afterwards.
    m_data.store(bits);
    m_deliveredEntries = std::move(entries);
    (*handler)();
    m_deliveredEntries = VnodeEntryEvents();
    m_data.store(0);
}

// Ignored once cancelled, so handlers released by cancel are not replaced.
void VnodeSource::setEventHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    if (!m_cancelled)
        m_eventHandler = std::make_shared<Handler>(std::move(handler));
}

void VnodeSource::setCancelHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    if (!m_cancelled)
        m_cancelHandler = std::make_shared<Handler>(std::move(handler));
}

// Only the first resume has effect; events that came while suspended are already pending, so one
// delivery is queued for them here.
void VnodeSource::resume()
{
    std::shared_ptr<VnodeSource> self;
    {
        std::lock_guard lock(m_mutex);
        if (m_resumed || m_cancelled)
            return;
        m_resumed = true;
        if (!m_pending || m_scheduled)
            return;
        // shared_from_this needs the source to be owned by a shared pointer, which create ensures.
        self = shared_from_this();
        m_scheduled = true;
    }
    m_queue.async([self] { self->deliver(); });
}

bool VnodeSource::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

// Only the first call has effect; a delivery already queued then returns without calling the
// handler.
void VnodeSource::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        m_pending = 0;
        m_pendingEntries = VnodeEntryEvents();
    }
    // After this no event reaches the source; the queue's order puts the cancel handler
    // behind any delivery already queued (which now does nothing) or running.
    InotifyReactor::shared().removeSource(this);
    // The task owns the source, so the source stays alive until the cancel handler has run even if
    // its owner drops it at once.
    m_queue.async([self = shared_from_this()] {
        std::shared_ptr<Handler> cancelHandler;
        std::shared_ptr<Handler> eventHandler;
        {
            std::lock_guard lock(self->m_mutex);
            // Both handlers are moved out so they are destroyed at the end of this task, on the
            // target queue, not on the thread that called cancel.
            cancelHandler = std::move(self->m_cancelHandler);
            eventHandler = std::move(self->m_eventHandler);
        }
        if (cancelHandler && *cancelHandler)
            (*cancelHandler)();
        // The handlers (and what they hold) are released here, on the target queue.
    });
}
