#include "platform/dispatch/InotifyReactor.h"

#include "platform/dispatch/VnodeSource.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

InotifyReactor& InotifyReactor::shared()
{
    // Never destroyed: its reader thread runs for the life of the process.
    static InotifyReactor* reactor = new InotifyReactor;
    return *reactor;
}

int InotifyReactor::inotifyDescriptor() const
{
    std::lock_guard lock(m_mutex);
    return m_inotify;
}

bool InotifyReactor::startLocked()
{
    if (m_inotify >= 0)
        return true;
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return false;
    m_inotify = fd;
    std::thread([this] { run(); }).detach();
    return true;
}

bool InotifyReactor::addSource(VnodeSource* source, int descriptor, uint32_t inotifyMask)
{
    std::lock_guard lock(m_mutex);
    if (!startLocked())
        return false;
    // The descriptor's own link in /proc leads to the object even after it moved, and
    // works for O_PATH descriptors. Masks only grow, so a shared watch keeps serving every
    // source on it; each source filters by its own mask.
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(descriptor);
    const int watch = ::inotify_add_watch(m_inotify, path.constData(), inotifyMask | IN_MASK_ADD);
    if (watch < 0)
        return false;
    source->m_watch = watch;
    m_sourcesByWatch[watch].push_back(source);
    return true;
}

void InotifyReactor::removeSource(VnodeSource* source)
{
    std::lock_guard lock(m_mutex);
    const int watch = source->m_watch;
    if (watch < 0)
        return;
    source->m_watch = -1;
    auto it = m_sourcesByWatch.find(watch);
    if (it == m_sourcesByWatch.end())
        return;
    auto& sources = it->second;
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
    if (sources.empty()) {
        ::inotify_rm_watch(m_inotify, watch);
        m_sourcesByWatch.erase(it);
    }
}

void InotifyReactor::run()
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        dispatch(buffer, long(length));
    }
}

void InotifyReactor::dispatch(const char* buffer, long length)
{
    // Holds the sources while they post; released after the lock, so a source whose
    // owner let go meanwhile is destroyed outside it.
    std::vector<std::shared_ptr<VnodeSource>> held;
    std::lock_guard lock(m_mutex);
    auto hold = [&held](VnodeSource* source) {
        std::shared_ptr<VnodeSource> strong = source->weak_from_this().lock();
        if (!strong)
            return false; // being destroyed; its destructor waits for the lock to unregister
        held.push_back(std::move(strong));
        return true;
    };

    for (const char* p = buffer; p < buffer + length;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + event->len;

        if (event->mask & IN_Q_OVERFLOW) {
            overflowLocked(held);
            continue;
        }
        auto it = m_sourcesByWatch.find(event->wd);
        if (it == m_sourcesByWatch.end())
            continue;
        if (event->mask & IN_IGNORED) {
            // The kernel dropped the watch (object gone, file system unmounted).
            for (VnodeSource* source : it->second) {
                if (hold(source))
                    source->handleInotifyEvent(event->mask & ~IN_IGNORED, nullptr);
                source->m_watch = -1;
            }
            m_sourcesByWatch.erase(it);
            continue;
        }
        for (VnodeSource* source : it->second)
            if (hold(source))
                source->handleInotifyEvent(event->mask, event->len > 0 ? event->name : nullptr);
    }
}

void InotifyReactor::overflowLocked(std::vector<std::shared_ptr<VnodeSource>>& held)
{
    for (auto& [watch, sources] : m_sourcesByWatch) {
        for (VnodeSource* source : sources) {
            std::shared_ptr<VnodeSource> strong = source->weak_from_this().lock();
            if (!strong)
                continue;
            held.push_back(std::move(strong));
            source->handleQueueOverflow();
        }
    }
}

void InotifyReactor::simulateQueueOverflowForTesting()
{
    std::vector<std::shared_ptr<VnodeSource>> held;
    std::lock_guard lock(m_mutex);
    overflowLocked(held);
}
