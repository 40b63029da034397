/*
 * Chooses the notification centre in effect and routes deliveries through the delegate to the
 * subclass's post. defaultCenter returns a replacement set by setDefaultCenter when there is one,
 * else a desktop centre created on first use. deliverNotification asks the delegate and then calls
 * the virtual post. For the desktop centre, post sends a Notify call on the session bus.
 */
#include "platform/bus/UserNotificationCenter.h"

#include "platform/base/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <atomic>

namespace {
// Atomic so setting and reading from different threads see a whole pointer. The centre it points
// to is not owned.
std::atomic<UserNotificationCenter*> g_replacement{nullptr};
}

UserNotificationCenter& UserNotificationCenter::defaultCenter()
{
    if (UserNotificationCenter* c = g_replacement.load())
        return *c;
    // Made once and never deleted. Its name is fixed at creation: the application's name if an
    // application exists, else a built-in default. Passing null to setDefaultCenter returns to
    // this same object.
    static FreedesktopNotificationCenter* desktop = new FreedesktopNotificationCenter(
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("Tallywick"));
    return *desktop;
}

void UserNotificationCenter::setDefaultCenter(UserNotificationCenter* center)
{
    g_replacement.store(center);
}

bool UserNotificationCenter::deliverNotification(const UserNotification& notification)
{
    // With no delegate, every notification is posted.
    if (m_delegate && !m_delegate->shouldPresentNotification(notification))
        return false;
    return post(notification);
}

bool FreedesktopNotificationCenter::post(const UserNotification& n)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    // The summary is the title; the subtitle leads the body. The body is plain text: the
    // service may read markup, so the few markup characters are escaped.
    QString body = n.subtitle.isEmpty() ? n.informativeText
                                        : (n.informativeText.isEmpty() ? n.subtitle : n.subtitle + QLatin1Char('\n') + n.informativeText);
    // For example "<" becomes "&lt;" and "&" becomes "&amp;".
    body = body.toHtmlEscaped();
    // The arguments are app name, replaces_id 0 (a new notification), no icon, summary, body, no
    // actions, no hints and the server's default timeout.
    call << m_applicationName << uint(0) << QString() << n.title << body << QStringList() << QVariantMap() << int(-1);
    // Not waited for: a desktop without the service must not stall the program.
    if (!bus.send(call)) {
        OVLogDebug("The notification “%@” could not be sent.", n.title);
        return false;
    }
    return true;
}
