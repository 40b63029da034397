#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>

class QDBusMessage;

// Distributed notifications over the D-Bus session bus: a signal on path
// "/com/obrenvale/Tallywick", interface "com.obrenvale.Tallywick.Notification", member = the
// notification name, one string argument holding the user info as an XML property list
// (empty for none). Observers name the peer whose bus name a sender must own; signals
// from anybody else are ignored with a debug line. Handlers run on the main thread.
class DistributedNotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& name, const QVariantMap& userInfo)>;
    using ObserverId = quint64;

    static DistributedNotificationCenter& defaultCenter();

    // Posts at once; false when the bus is not reachable or the user info is not a property list.
    bool postNotificationName(const QString& name, const QVariantMap& userInfo = {});

    // `senderBusName`: the well-known name the sender must own (compared exactly).
    // `acceptOwnConnection`: also accept this process's own posts.
    ObserverId addObserver(const QString& name, const QString& senderBusName, Handler handler,
                           bool acceptOwnConnection = false);
    void removeObserver(ObserverId id);
    void removeAllObservers();

private slots:
    void handleSignal(const QDBusMessage& message);

private:
    DistributedNotificationCenter();
    struct Observer {
        QString name;
        QString senderBusName;
        Handler handler;
        bool acceptOwnConnection = false;
    };
    bool senderAccepted(const QString& sender, const Observer& observer) const;
    void watchOwner(const QString& busName);

    // Current owners of the peers' names, kept up to date by NameOwnerChanged, which the bus
    // delivers in order with the peers' signals: a signal is judged by who owned the name
    // when it was sent, even when the sender has gone since.
    QHash<QString, QString> m_owners;
    class QDBusServiceWatcher* m_watcher = nullptr;

    std::map<ObserverId, Observer> m_observers;
    ObserverId m_nextId = 1;
    bool m_connected = false;
};

inline const QString TallywickNotificationPath = QStringLiteral("/com/obrenvale/Tallywick");
inline const QString TallywickNotificationInterface = QStringLiteral("com.obrenvale.Tallywick.Notification");
