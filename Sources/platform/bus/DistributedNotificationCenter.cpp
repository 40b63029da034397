/*
 * Posts and receives notifications as session-bus signals whose single string argument carries the
 * user info as an XML property list. One centre lives on the application's thread. addObserver
 * records the observer, starts tracking who owns the sender's bus name, and connects each
 * notification name once to handleSignal. handleSignal decodes the payload, keeps the observers
 * whose name matches and whose expected bus name the sending connection owns according to
 * m_owners, and then runs their handlers.
 */
#include "platform/bus/DistributedNotificationCenter.h"

#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QSet>
#include <QThread>

namespace {
QSet<QString>& connectedNames()
{
    // Names already connected to handleSignal, process-wide. A name is connected only once and
    // stays connected after its observers are removed.
    static QSet<QString> names;
    return names;
}
} // namespace

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    // Created on first use and never deleted. It is moved to the application's thread so the slot
    // and the watcher work there; if no application exists yet, it stays on the creating thread.
    static DistributedNotificationCenter* center = [] {
        auto* c = new DistributedNotificationCenter();
        if (QCoreApplication* app = QCoreApplication::instance())
            c->moveToThread(app->thread());
        return c;
    }();
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter()
{
    // Records whether the session bus was reachable when the centre was made.
    m_connected = QDBusConnection::sessionBus().isConnected();
}

bool DistributedNotificationCenter::postNotificationName(const QString& name, const QVariantMap& userInfo)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        OVLogDebug("No session bus; notification %@ not posted.", name);
        return false;
    }
    QString payload;
    // Empty user info is sent as an empty text, which receivers read as no user info.
    if (!userInfo.isEmpty()) {
        Error error;
        const QByteArray xml = PropertyList::toXml(userInfo, &error);
        // An empty XML result is taken as failure to serialise.
        if (xml.isEmpty()) {
            OVLogError("Notification %@ not posted: its user info is not a property list.", name);
            return false;
        }
        payload = QString::fromUtf8(xml);
    }
    QDBusMessage signal = QDBusMessage::createSignal(TallywickNotificationPath, TallywickNotificationInterface, name);
    signal << payload;
    return bus.send(signal);
}

DistributedNotificationCenter::ObserverId DistributedNotificationCenter::addObserver(
    const QString& name, const QString& senderBusName, Handler handler, bool acceptOwnConnection)
{
    // Ids start at 1 and only increase, so a removed id is never handed out again.
    const ObserverId id = m_nextId++;
    m_observers.emplace(id, Observer{name, senderBusName, std::move(handler), acceptOwnConnection});
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && !senderBusName.isEmpty()) {
        // The watcher is a child QObject with connections, so it is set up on the centre's thread;
        // from another thread the call waits until that is done.
        if (QThread::currentThread() == thread())
            watchOwner(senderBusName);
        else
            QMetaObject::invokeMethod(this, [this, senderBusName] { watchOwner(senderBusName); }, Qt::BlockingQueuedConnection);
    }
    if (bus.isConnected() && !connectedNames().contains(name)) {
        auto connect = [this, name] {
            // An empty service matches every sender; the sender is checked later in
            // senderAccepted.
            QDBusConnection::sessionBus().connect(QString(), TallywickNotificationPath, TallywickNotificationInterface,
                                                  name, this, SLOT(handleSignal(QDBusMessage)));
        };
        if (QThread::currentThread() == thread())
            connect();
        else
            QMetaObject::invokeMethod(this, connect, Qt::BlockingQueuedConnection);
        connectedNames().insert(name);
    }
    return id;
}

void DistributedNotificationCenter::removeObserver(ObserverId id)
{
    // An unknown id does nothing. The signal connection for the name is kept.
    m_observers.erase(id);
}

void DistributedNotificationCenter::removeAllObservers()
{
    m_observers.clear();
}

void DistributedNotificationCenter::watchOwner(const QString& busName)
{
    // A name already watched needs nothing more: the watcher keeps its entry current.
    if (m_owners.contains(busName))
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_watcher) {
        m_watcher = new QDBusServiceWatcher(this);
        m_watcher->setConnection(bus);
        m_watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString& service, const QString&, const QString& newOwner) { m_owners[service] = newOwner; });
    }
    // Subscribe first, then ask: a change in between arrives as a signal afterwards.
    m_watcher->addWatchedService(busName);
    QString owner;
    if (QDBusConnectionInterface* iface = bus.interface()) {
        const QDBusReply<QString> reply = iface->serviceOwner(busName);
        if (reply.isValid())
            owner = reply.value();
    }
    // The owner is empty when nobody owns the name or the query failed; since empty senders are
    // rejected, no signal can match it.
    m_owners.insert(busName, owner);
}

bool DistributedNotificationCenter::senderAccepted(const QString& sender, const Observer& observer) const
{
    // Own posts are checked first, so they pass even for an observer with no expected bus name.
    if (observer.acceptOwnConnection && sender == QDBusConnection::sessionBus().baseService())
        return true;
    // Without an expected bus name, signals from other processes are always rejected.
    if (observer.senderBusName.isEmpty() || sender.isEmpty())
        return false;
    return m_owners.value(observer.senderBusName) == sender;
}

void DistributedNotificationCenter::handleSignal(const QDBusMessage& message)
{
    const QString name = message.member();
    QVariantMap userInfo;
    const QList<QVariant> args = message.arguments();
    // Anything but one string argument counts as malformed, yet the matching handlers still run
    // with empty user info.
    bool malformed = args.size() != 1 || args.first().typeId() != QMetaType::QString;
    if (!malformed) {
        const QString payload = args.first().toString();
        if (!payload.isEmpty()) {
            const QVariant v = PropertyList::fromXmlData(payload.toUtf8());
            // A payload that parses into something other than a dictionary is also malformed.
            if (v.typeId() == QMetaType::QVariantMap)
                userInfo = v.toMap();
            else
                malformed = true;
        }
    }
    if (malformed)
        OVLogDebug("Notification %@ from %@ carries no readable user info; treated as none.", name, message.service());

    // Handlers are collected first, so one that adds or removes observers does not disturb the
    // loop over m_observers.
    std::vector<Handler> handlers;
    for (const auto& [id, observer] : m_observers) {
        if (observer.name != name)
            continue;
        if (!senderAccepted(message.service(), observer)) {
            OVLogDebug("Ignoring notification %@ from %@, which does not own %@.", name, message.service(),
                       observer.senderBusName);
            continue;
        }
        handlers.push_back(observer.handler);
    }
    for (const Handler& h : handlers)
        h(name, userInfo);
}
