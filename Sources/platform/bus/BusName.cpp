/*
 * Static helpers over the session bus and its bus-daemon interface. Each call fetches the session
 * bus afresh and gives false, an empty text or 0 when there is no bus or the daemon's reply is
 * invalid.
 */
#include "platform/bus/BusName.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

bool BusName::registerName(const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface* iface = bus.interface();
    if (!iface)
        return false;
    // DontQueueService makes a taken name fail at once instead of waiting in the owner queue.
    // DontAllowReplacement keeps another process from taking the name later.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        iface->registerService(name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

void BusName::unregisterName(const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The result of releasing the name is not checked.
    if (bus.isConnected())
        bus.unregisterService(name);
}

bool BusName::isOwned(const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(name);
    return reply.isValid() && reply.value();
}

QString BusName::owner(const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return {};
    const QDBusReply<QString> reply = bus.interface()->serviceOwner(name);
    return reply.isValid() ? reply.value() : QString();
}

qint64 BusName::ownerProcessId(const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return 0;
    const QDBusReply<uint> reply = bus.interface()->servicePid(name);
    // The daemon answers with an unsigned 32-bit id, widened here; 0 stands for no answer.
    return reply.isValid() ? qint64(reply.value()) : 0;
}

QString BusName::ownConnectionName()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The unique name the daemon gave this connection, the one senders appear under.
    return bus.isConnected() ? bus.baseService() : QString();
}
