#include "platform/settings/PreferencesFileMonitor.h"

#include "platform/base/Log.h"
#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/VnodeSource.h"
#include "platform/settings/Preferences.h"
#include "platform/settings/SymbolicLinkChain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

struct Entry {
    QString folder;
    QString name;
    bool operator==(const Entry&) const = default;
};

// Every name that the symbolic link at `path` leads to, hop by hop, as folder and entry; empty
// when `path` is no link. Stops at a loop.
std::vector<Entry> linkChain(const QString& path)
{
    std::vector<Entry> chain;
    for (const QString& hop : SymbolicLinkChain::of(path)) {
        const QFileInfo info(hop);
        const Entry entry{info.absolutePath(), info.fileName()};
        if (entry.name.isEmpty() || std::find(chain.begin(), chain.end(), entry) != chain.end())
            break;
        chain.push_back(entry);
    }
    return chain;
}

bool folderIdentity(const QString& folder, unsigned long long* device, unsigned long long* inode)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

} // namespace

PreferencesFileMonitor::PreferencesFileMonitor(const QString& applicationID, std::function<void()> handler, QObject* parent)
    : QObject(parent), m_path(Preferences::domainPath(applicationID)), m_fileName(QFileInfo(m_path).fileName()),
      m_handler(std::move(handler))
{
    const QString folder = Preferences::preferencesFolder();
    QDir().mkpath(folder);
    unsigned long long device = 0;
    unsigned long long inode = 0;
    m_source = watchFolder(folder, m_fileName, DISPATCH_VNODE_WRITE | DISPATCH_VNODE_CLOSE_WRITE, &device, &inode);
    if (!m_source) {
        OVLogError("Changes of the settings in %@ cannot be followed: %@", folder, ovErrnoText(errno));
        return;
    }
    followLinks();
}

PreferencesFileMonitor::~PreferencesFileMonitor()
{
    if (m_source)
        m_source->cancel();
    for (const LinkWatch& watch : m_linkWatches) {
        if (watch.source)
            watch.source->cancel();
    }
}

// A resumed source on `folder` that reports `name` replaced, written in place or removed (the
// store's own temporary and lock files are not the settings), or the folder itself moved
// away or deleted where `mask` asks for that; null with errno when it cannot be had.
std::shared_ptr<VnodeSource> PreferencesFileMonitor::watchFolder(const QString& folder, const QString& name, unsigned long mask,
                                                                 unsigned long long* device, unsigned long long* inode)
{
    const int fd = ovOpen(folder, O_EVTONLY | O_DIRECTORY);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    std::shared_ptr<VnodeSource> source;
    if (::fstat(fd, &st) == 0)
        source = VnodeSource::create(fd, mask, DispatchQueue::main());
    if (!source) {
        const int error = errno;
        ovClose(fd);
        errno = error;
        return nullptr;
    }
    *device = st.st_dev;
    *inode = st.st_ino;
    QPointer<PreferencesFileMonitor> self(this);
    std::weak_ptr<VnodeSource> weakSource = source;
    source->setEventHandler([self, weakSource, name] {
        const std::shared_ptr<VnodeSource> source = weakSource.lock();
        if (!self || !source)
            return;
        const VnodeEntryEvents& events = source->entryEvents();
        bool changed = events.lost || (source->data() & (DISPATCH_VNODE_DELETE | DISPATCH_VNODE_RENAME));
        for (const VnodeEntryEvent& event : events.events)
            changed = changed || event.name == name;
        if (changed)
            self->settingsChanged();
    });
    source->setCancelHandler([fd] { ovClose(fd); });
    source->resume();
    return source;
}

// Watches the folder of every name the settings file's link leads to now, keeping the
// watches that still watch the folder found there, and ending the others.
void PreferencesFileMonitor::followLinks()
{
    std::vector<LinkWatch> watches;
    for (const Entry& entry : linkChain(m_path)) {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        const bool exists = folderIdentity(entry.folder, &device, &inode);
        const auto kept = std::find_if(m_linkWatches.begin(), m_linkWatches.end(), [&](const LinkWatch& watch) {
            return watch.source && watch.folder == entry.folder && watch.name == entry.name && exists
                && watch.device == device && watch.inode == inode;
        });
        if (kept != m_linkWatches.end()) {
            watches.push_back(std::move(*kept)); // leaves the source there null
            continue;
        }
        LinkWatch watch;
        watch.folder = entry.folder;
        watch.name = entry.name;
        if (exists) {
            watch.source = watchFolder(entry.folder, entry.name,
                                       DISPATCH_VNODE_WRITE | DISPATCH_VNODE_CLOSE_WRITE | DISPATCH_VNODE_DELETE | DISPATCH_VNODE_RENAME,
                                       &watch.device, &watch.inode);
            const int error = errno;
            // A folder that is missing is no fault: the link leads nowhere yet. A failure is
            // tried again at each change and said once.
            const bool triedBefore = std::any_of(m_linkWatches.begin(), m_linkWatches.end(), [&](const LinkWatch& old) {
                return !old.source && old.folder == entry.folder && old.name == entry.name;
            });
            if (!watch.source && error != ENOENT && error != ENOTDIR && !triedBefore)
                OVLogError("Changes of the settings in %@ cannot be followed: %@", entry.folder, ovErrnoText(error));
        }
        watches.push_back(std::move(watch));
    }
    for (const LinkWatch& watch : m_linkWatches) {
        if (watch.source)
            watch.source->cancel();
    }
    m_linkWatches = std::move(watches);
}

void PreferencesFileMonitor::settingsChanged()
{
    // The change may have been to the link itself.
    followLinks();
    if (m_handler)
        m_handler();
}
