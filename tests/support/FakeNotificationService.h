#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace tw::test {

// Stands in for the desktop's notification daemon on the test bus: owns
// org.freedesktop.Notifications and records every Notify call.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One recorded call; the other Notify arguments are dropped.
    struct Notification {
        QString appName;
        QString summary;
        QString body;
    };

    FakeNotificationService();
    ~FakeNotificationService() override;
    bool isRegistered() const { return m_registered; }
    const std::vector<Notification>& notifications() const { return m_notifications; }

public slots:
    // The parameter list follows the freedesktop Notify signature so that callers' messages match
    // this slot.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    bool m_registered = false;
    std::vector<Notification> m_notifications;
};

} // namespace tw::test
