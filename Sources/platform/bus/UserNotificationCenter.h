#pragma once

#include <QString>

// One notification shown to the user by the desktop (NSUserNotification's role).
struct UserNotification {
    QString title;
    QString subtitle;
    QString informativeText;
};

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // Whether the notification is shown at all (also while the program is active).
    virtual bool shouldPresentNotification(const UserNotification&) { return true; }
};

// Delivers user notifications. The default centre talks to org.freedesktop.Notifications on
// the session bus; tests put a centre of their own in its place.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    static UserNotificationCenter& defaultCenter();
    // Replaces the default centre (not owned); null restores the desktop's.
    static void setDefaultCenter(UserNotificationCenter* center);

    void setDelegate(UserNotificationCenterDelegate* delegate) { m_delegate = delegate; }
    UserNotificationCenterDelegate* delegate() const { return m_delegate; }

    // Asks the delegate, then hands the notification to the desktop. False when it was not
    // shown (the delegate said no, or nothing took it).
    bool deliverNotification(const UserNotification& notification);

protected:
    virtual bool post(const UserNotification& notification) = 0;

private:
    UserNotificationCenterDelegate* m_delegate = nullptr;
};

// The desktop's notification service (Notify on org.freedesktop.Notifications).
class FreedesktopNotificationCenter : public UserNotificationCenter {
public:
    // The name the desktop shows as the sender.
    explicit FreedesktopNotificationCenter(QString applicationName) : m_applicationName(std::move(applicationName)) {}

protected:
    bool post(const UserNotification& notification) override;

private:
    QString m_applicationName;
};
