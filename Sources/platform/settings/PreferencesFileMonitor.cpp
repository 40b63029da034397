#include "platform/settings/PreferencesFileMonitor.h"

#include "platform/base/Log.h"
#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/VnodeSource.h"
#include "platform/settings/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <fcntl.h>

PreferencesFileMonitor::PreferencesFileMonitor(const QString& applicationID, std::function<void()> handler, QObject* parent)
    : QObject(parent), m_fileName(QFileInfo(Preferences::domainPath(applicationID)).fileName()), m_handler(std::move(handler))
{
    const QString folder = Preferences::preferencesFolder();
    QDir().mkpath(folder);
    const int fd = ovOpen(folder, O_EVTONLY | O_DIRECTORY);
    if (fd < 0) {
        OVLogError("Changes of the settings in %@ cannot be followed: %@", folder, ovErrnoText(errno));
        return;
    }
    m_source = VnodeSource::create(fd, DISPATCH_VNODE_WRITE | DISPATCH_VNODE_CLOSE_WRITE, DispatchQueue::main());
    if (!m_source) {
        OVLogError("Changes of the settings in %@ cannot be followed: %@", folder, ovErrnoText(errno));
        ovClose(fd);
        return;
    }
    QPointer<PreferencesFileMonitor> self(this);
    std::weak_ptr<VnodeSource> weakSource = m_source;
    m_source->setEventHandler([self, weakSource] {
        const std::shared_ptr<VnodeSource> source = weakSource.lock();
        if (!self || !source)
            return;
        const VnodeEntryEvents& events = source->entryEvents();
        // Replaced, written in place or removed; the store's own temporary and lock files
        // are not the settings.
        bool changed = events.lost;
        for (const VnodeEntryEvent& event : events.events)
            changed = changed || event.name == self->m_fileName;
        if (changed && self->m_handler)
            self->m_handler();
    });
    m_source->setCancelHandler([fd] { ovClose(fd); });
    m_source->resume();
}

PreferencesFileMonitor::~PreferencesFileMonitor()
{
    if (m_source)
        m_source->cancel();
}
