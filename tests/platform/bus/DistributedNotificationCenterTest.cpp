/*
 * Checks DistributedNotificationCenter over the D-Bus session bus. Observers registered for a
 * notification name and an expected sender bus name hear signals from a helper poster program or
 * from this process's own postNotificationName. A sender is heard only when it owns the expected
 * name, and this process's own posts reach only the observers that ask for them. User info keeps
 * its value types, or arrives empty when malformed. The last test checks that BusName ownership is
 * exclusive.
 */
#include "platform/bus/BusName.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Received {
    QString name;
    QVariantMap userInfo;
};

class NotificationCenterTest : public ::testing::Test {
protected:
    // Nothing can be posted without a session bus, so each test is skipped instead of failing.
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under scripts/test-session)";
    }
    // Observers capture the fixture's this, so they must be removed before the fixture is
    // destroyed; otherwise a later notification would write into a freed vector.
    void TearDown() override { DistributedNotificationCenter::defaultCenter().removeAllObservers(); }

    // peer is the bus name a sender must own to be heard; own also lets this process's own posts
    // through.
    void observe(const QString& name, const QString& peer, bool own = false)
    {
        DistributedNotificationCenter::defaultCenter().addObserver(
            name, peer, [this](const QString& n, const QVariantMap& info) { received.push_back({n, info}); }, own);
    }
    // Runs the poster helper with args, waits up to 20 seconds for it and returns its exit code.
    static int post(const QStringList& args)
    {
        QProcess p;
        p.start(tw::test::programPath("NotificationPoster"), args);
        p.waitForFinished(20000);
        return p.exitCode();
    }
    std::vector<Received> received;
};

TEST_F(NotificationCenterTest, APeerOwningItsNameIsHeardWithItsUserInfo)
{
    observe("TallywickScreenshotMatched", "com.obrenvale.TallywickAgent");
    ASSERT_EQ(post({"com.obrenvale.TallywickAgent", "TallywickScreenshotMatched", "filePath", "/a b/c.png"}), 0);
    ASSERT_TRUE(tw::test::waitUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received[0].name, QStringLiteral("TallywickScreenshotMatched"));
    EXPECT_EQ(received[0].userInfo.value("filePath"), QVariant(QStringLiteral("/a b/c.png")));
}

TEST_F(NotificationCenterTest, ForgedSignalsFromOtherProcessesAreIgnored)
{
    observe("TallywickDefaultsChanged", "com.obrenvale.Tallywick");
    // A process without the name, and one that owns a different name.
    ASSERT_EQ(post({"-", "TallywickDefaultsChanged"}), 0);
    ASSERT_EQ(post({"com.obrenvale.Impostor", "TallywickDefaultsChanged"}), 0);
    // The genuine one, afterwards: once it arrives the forged ones would have too.
    ASSERT_EQ(post({"com.obrenvale.Tallywick", "TallywickDefaultsChanged"}), 0);
    ASSERT_TRUE(tw::test::waitUntil([&] { return !received.empty(); }));
    // The predicate never holds, so this only waits out 200 ms for a late signal before counting.
    tw::test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(NotificationCenterTest, OwnPostsOnlyWhenAskedAndUserInfoTypesSurvive)
{
    observe("TallywickAppLog", "com.obrenvale.Tallywick", true);
    observe("TallywickHideStatusMenu", "com.obrenvale.Tallywick", false);
    // A qlonglong, a date, a bool and a nested list of doubles must arrive with the same types and
    // values.
    const QVariantMap info{{"level", QVariant(qlonglong(7))}, {"timestamp", QDateTime::fromSecsSinceEpoch(5, Qt::UTC)},
                           {"flag", QVariant(true)}, {"nested", QVariantList{1.5}}};
    ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().postNotificationName("TallywickAppLog", info));
    ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().postNotificationName("TallywickHideStatusMenu"));
    ASSERT_TRUE(tw::test::waitUntil([&] { return !received.empty(); }));
    tw::test::waitUntil([] { return false; }, 200);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].userInfo, info);
}

TEST_F(NotificationCenterTest, MalformedPayloadsArriveAsNoUserInfo)
{
    // An empty peer with own set lets in these signals, which this process sends on its own
    // connection.
    observe("TallywickScreenshotMatched", "", true);
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage bad = QDBusMessage::createSignal(TallywickNotificationPath, TallywickNotificationInterface, "TallywickScreenshotMatched");
    // Three bad payloads: a plist cut short, a non-string argument, and a dictionary nested 100000
    // deep.
    bad << QStringLiteral("<plist><dict><key>x</key>");
    ASSERT_TRUE(bus.send(bad));
    QDBusMessage wrongType = QDBusMessage::createSignal(TallywickNotificationPath, TallywickNotificationInterface, "TallywickScreenshotMatched");
    wrongType << 42;
    ASSERT_TRUE(bus.send(wrongType));
    QDBusMessage deep = QDBusMessage::createSignal(TallywickNotificationPath, TallywickNotificationInterface, "TallywickScreenshotMatched");
    deep << QString::fromLatin1("<plist version=\"1.0\">" + QByteArray("<dict><key>k</key>").repeated(100000));
    ASSERT_TRUE(bus.send(deep));
    // All three must still be delivered, each with empty user info.
    ASSERT_TRUE(tw::test::waitUntil([&] { return received.size() == 3; }));
    for (const Received& r : received)
        EXPECT_TRUE(r.userInfo.isEmpty());
}

TEST_F(NotificationCenterTest, BusNamesAreExclusive)
{
    ASSERT_TRUE(BusName::registerName("com.obrenvale.Test.Exclusive"));
    EXPECT_TRUE(BusName::isOwned("com.obrenvale.Test.Exclusive"));
    EXPECT_EQ(BusName::owner("com.obrenvale.Test.Exclusive"), BusName::ownConnectionName());
    EXPECT_EQ(BusName::ownerProcessId("com.obrenvale.Test.Exclusive"), QCoreApplication::applicationPid());
    // Told to use the name this process holds, the poster exits with 3, not the 0 seen in the
    // other tests.
    EXPECT_EQ(post({"com.obrenvale.Test.Exclusive", "TallywickDefaultsChanged"}), 3);
    BusName::unregisterName("com.obrenvale.Test.Exclusive");
    EXPECT_FALSE(BusName::isOwned("com.obrenvale.Test.Exclusive"));
}

} // namespace
