/*
 * Checks two paths through the notification centre. The first test puts a fake desktop
 * notification service on the session bus, then checks that `FreedesktopNotificationCenter` makes
 * exactly one `Notify` call, carrying the app name, the title and an escaped body, and that a
 * delegate returning false stops the other notification. The second test installs a recording
 * subclass as the process-wide default centre and then resets it with null, so later code never
 * reaches an object that has gone out of scope.
 */
#include "platform/bus/UserNotificationCenter.h"

#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's notification service on this test's private bus.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Each call's arguments in the D-Bus order of `Notify`: the test reads index 0 as the app
    // name, 3 as the summary and 4 as the body.
    QList<QVariantList> calls;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        calls.append({app, replaces, icon, summary, body, actions, hints, timeout});
        // The returned id is the running call count, so the first notification gets id 1.
        return uint(calls.size());
    }
};

class Refusing : public UserNotificationCenterDelegate {
public:
    // Only the title "refused" is turned down; every other notification passes.
    bool shouldPresentNotification(const UserNotification& n) override { return n.title != "refused"; }
};

TEST(UserNotificationCenterTest, PostsToTheDesktopServiceUnlessTheDelegateRefuses)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeNotifications service;
    // Both the object path and the well-known name must be registered, or calls sent to the
    // service name find nothing; ExportAllSlots is what exposes `Notify`.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

    FreedesktopNotificationCenter center("Tallywick");
    Refusing delegate;
    center.setDelegate(&delegate);
    // The second and third fields end up in the body joined by a newline, as the check on the body
    // shows.
    EXPECT_TRUE(center.deliverNotification({"Screenshot Dismissed", "Shot <1>.png", "It was moved to the Trash & gone."}));
    EXPECT_FALSE(center.deliverNotification({"refused", "", ""}));
    // The call crosses the bus, so it is waited for (up to 3000 ms) rather than expected at once.
    ASSERT_TRUE(tw::test::waitUntil([&] { return !service.calls.isEmpty(); }, 3000));
    // A predicate that is never true turns this into a plain 100 ms wait, giving any stray second
    // call time to arrive before the count is checked.
    tw::test::waitUntil([] { return false; }, 100);
    ASSERT_EQ(service.calls.size(), 1);
    const QVariantList& call = service.calls.first();
    EXPECT_EQ(call.value(0).toString(), "Tallywick");
    EXPECT_EQ(call.value(3).toString(), "Screenshot Dismissed");
    // The body may be read as markup by the service: the text's own markup characters are escaped.
    EXPECT_EQ(call.value(4).toString(), "Shot &lt;1&gt;.png\nIt was moved to the Trash &amp; gone.");
    // Frees the name so that other code on the same session bus can claim it.
    bus.unregisterService("org.freedesktop.Notifications");
}

// Tests put a centre of their own in place of the desktop's.
class Recording : public UserNotificationCenter {
public:
    QList<UserNotification> posted;

protected:
    // Only the posting step is replaced; the test checks that `deliverNotification` reports true
    // when `post` does.
    bool post(const UserNotification& n) override
    {
        posted << n;
        return true;
    }
};

TEST(UserNotificationCenterTest, DefaultCenterCanBeReplaced)
{
    Recording fake;
    UserNotificationCenter::setDefaultCenter(&fake);
    EXPECT_TRUE(UserNotificationCenter::defaultCenter().deliverNotification({"Title", "", ""}));
    // Null puts the built-in centre back, which the next line checks; otherwise the default would
    // point at `fake` after it is destroyed.
    UserNotificationCenter::setDefaultCenter(nullptr);
    EXPECT_NE(&UserNotificationCenter::defaultCenter(), static_cast<UserNotificationCenter*>(&fake));
    ASSERT_EQ(fake.posted.size(), 1);
    EXPECT_EQ(fake.posted.first().title, "Title");
}

} // namespace

#include "UserNotificationCenterTest.moc"
