/*
 * Sends one Notify call to the freedesktop notification service on the session bus, with no icon,
 * actions or hints.
 */
#include "platform/bus/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace DesktopNotification {

bool deliver(const QString& applicationName, const QString& title, const QString& informativeText)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (default)
    call << applicationName << quint32(0) << QString() << title << informativeText << QStringList() << QVariantMap()
         << qint32(-1);
    // True only means the call was queued on the bus, not that anything was shown.
    return bus.send(call);
}

} // namespace DesktopNotification
