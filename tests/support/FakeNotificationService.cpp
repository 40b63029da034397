/*
 * Registers the object and then the well-known notification name on the session bus, and releases
 * both on destruction; each Notify call is appended to the list the tests read.
 */
#include "support/FakeNotificationService.h"

#include <QDBusConnection>

namespace tw::test {

FakeNotificationService::FakeNotificationService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // isRegistered is true only when both the object path and the service name were taken; the
    // name is refused when another connection already owns it.
    m_registered = bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
                   && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

FakeNotificationService::~FakeNotificationService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

uint FakeNotificationService::Notify(const QString& appName, uint, const QString&, const QString& summary,
                                     const QString& body, const QStringList&, const QVariantMap&, int)
{
    m_notifications.push_back({appName, summary, body});
    // The returned id is the call's position counting from 1, so ids rise 1, 2, 3 whatever
    // replacesId asks for.
    return uint(m_notifications.size());
}

} // namespace tw::test
