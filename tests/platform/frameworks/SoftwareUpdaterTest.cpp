#include "platform/frameworks/SoftwareUpdater.h"

#include "BuildSettings.h"
#include "platform/settings/Preferences.h"
#include "platform/base/PropertyList.h"
#include "support/TestEnvironment.h"

#include <QTcpServer>
#include <QTest>
#include <QTcpSocket>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// A bundle of its own per test, so each updater has its own settings domain.
std::shared_ptr<Bundle> makeBundle(const QString& version, const QVariantMap& extraInfo = {})
{
    static int counter = 0;
    const QString identifier = QStringLiteral("com.example.updated%1").arg(++counter);
    const QString path = makeTempDir(QStringLiteral("Updated.app"));
    QVariantMap info{{QStringLiteral("CFBundleIdentifier"), identifier}};
    if (!version.isNull())
        info.insert(QStringLiteral("CFBundleVersion"), version);
    for (auto it = extraInfo.cbegin(); it != extraInfo.cend(); ++it)
        info.insert(it.key(), it.value());
    writeFile(path + QStringLiteral("/Contents/Info.plist"), PropertyList::toXml(info));
    return Bundle::bundleWithPath(path);
}

QByteArray feedItem(const char* version, const char* title, const char* minimum = "", const char* maximum = "")
{
    QByteArray item = QByteArray("<item><title>") + title + "</title>";
    if (*minimum)
        item += QByteArray("<tw:minimumSystemVersion>") + minimum + "</tw:minimumSystemVersion>";
    if (*maximum)
        item += QByteArray("<tw:maximumSystemVersion>") + maximum + "</tw:maximumSystemVersion>";
    item += QByteArray("<enclosure url=\"http://127.0.0.1:9/never.zip\" tw:version=\"") + version
        + "\" tw:shortVersionString=\"" + version + "\" length=\"1\" type=\"application/octet-stream\"/></item>";
    return item;
}

QByteArray feed(const QByteArray& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:tw=\"http://example.invalid/update-feed\"><channel><title>Updates</title>"
        + items + "</channel></rss>";
}

class RecordingDelegate : public SoftwareUpdaterDelegate {
public:
    QList<QVariantMap> feedParametersForUpdater(SoftwareUpdater&, bool sendingSystemProfile) override
    {
        profileFlags << sendingSystemProfile;
        if (sendingSystemProfile)
            return {{{QStringLiteral("key"), QStringLiteral("numDisplays")}, {QStringLiteral("value"), qlonglong(2)}}};
        return {{{QStringLiteral("key"), QStringLiteral("appVersion")}, {QStringLiteral("value"), QStringLiteral("1 & 2")}}};
    }
    void updaterDidFindValidUpdate(SoftwareUpdater&, const SUAppcastItemPtr& item) override
    {
        found = item;
        outcome();
    }
    void updaterDidNotFindUpdate(SoftwareUpdater&) override
    {
        ++notFound;
        outcome();
    }
    void updaterDidAbortWithError(SoftwareUpdater&, const Error& e) override
    {
        error = e;
        outcome();
    }
    void outcome()
    {
        ++outcomes;
        outcomeTime = QDateTime::currentDateTimeUtc();
    }

    QList<bool> profileFlags;
    SUAppcastItemPtr found;
    int notFound = 0;
    int outcomes = 0;
    QDateTime outcomeTime;
    Error error;
};

// Serves one fixed HTTP response and records every request line.
class FeedServer {
public:
    FeedServer(QByteArray status, QByteArray body)
        : m_status(std::move(status)), m_body(std::move(body))
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    requests << request.left(request.indexOf("\r\n"));
                    socket->write("HTTP/1.1 " + m_status + "\r\nContent-Type: application/rss+xml\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/feed.xml?channel=stable").arg(server.serverPort()); }

    QTcpServer server;
    QList<QByteArray> requests;

private:
    QByteArray m_status;
    QByteArray m_body;
};

class SoftwareUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override { SUHost::setOperatingSystemVersionForTesting(OperatingSystemVersion{6, 1, 0}); }
    void TearDown() override { SUHost::setOperatingSystemVersionForTesting(std::nullopt); }

    std::shared_ptr<SoftwareUpdater> makeUpdater(const QString& version, const QVariantMap& extraInfo = {})
    {
        bundle = makeBundle(version, extraInfo);
        auto updater = SoftwareUpdater::updaterForBundle(bundle);
        updater->setDelegate(&delegate);
        return updater;
    }
    void setSetting(const SoftwareUpdater& updater, const QString& key, const QVariant& value)
    {
        Preferences::setAppValue(key, value, updater.host().domain());
    }
    QString writeFeed(const QByteArray& items)
    {
        const QString path = makeTempDir(QStringLiteral("feed")) + QStringLiteral("/appcast.xml");
        writeFile(path, feed(items));
        return QUrl::fromLocalFile(path).toString();
    }
    bool check(SoftwareUpdater& updater)
    {
        const int before = delegate.outcomes;
        updater.checkForUpdates();
        return waitUntil([&] { return delegate.outcomes > before && !updater.updateInProgress(); });
    }

    std::shared_ptr<Bundle> bundle;
    RecordingDelegate delegate;
};

TEST(SUStandardVersionComparatorTest, OrdersVersionsPartByPart)
{
    struct Case {
        const char* a;
        const char* b;
        SUComparisonResult expected;
    };
    const Case cases[] = {
        {"1.10", "1.9", SUOrderedDescending},
        {"1.0b10", "1.0b2", SUOrderedDescending},
        {"1.0", "1.00", SUOrderedSame},
        {"1.0.0", "1.0", SUOrderedDescending},
        {"1.0.", "1.0", SUOrderedDescending},
        {"1.0", "1.0b1", SUOrderedDescending},
        {"1.0b", "1.0", SUOrderedAscending},
        {"1.0B1", "1.0b1", SUOrderedAscending},
        {"2.4.0", "", SUOrderedDescending},
        {"1.1", "1..1", SUOrderedDescending},
        {"99999999999", "2147483647", SUOrderedSame},  // 32-bit saturation
        {"6.1.0", "6.1.0", SUOrderedSame},
    };
    const SUStandardVersionComparator& c = SUStandardVersionComparator::defaultComparator();
    for (const Case& k : cases) {
        const QString a = QString::fromLatin1(k.a), b = QString::fromLatin1(k.b);
        EXPECT_EQ(c.compareVersion(a, b), k.expected) << k.a << " vs " << k.b;
        EXPECT_EQ(c.compareVersion(b, a), SUComparisonResult(-int(k.expected))) << k.b << " vs " << k.a;
    }
    EXPECT_EQ(SUStandardVersionComparator::splitVersionString(QStringLiteral("2.0 beta-3")),
              (QStringList{"2", ".", "0", " beta-", "3"}));
}

TEST(SUAppcastTest, ReadsItemsInFeedOrder)
{
    const QByteArray xml = feed(feedItem("120", "Tallywick 1.2", "5.10", "")
                                + "<item><title>Element form</title><tw:version>130</tw:version>"
                                  "<tw:shortVersionString>1.3</tw:shortVersionString>"
                                  "<tw:maximumSystemVersion>7.0</tw:maximumSystemVersion></item>"
                                  "<item><title>No version</title></item>"
                                  "<item><title>Short only</title><enclosure tw:shortVersionString=\"1.4\"/></item>");
    Error error;
    const auto appcast = SUAppcast::parse(xml, &error);
    ASSERT_TRUE(appcast) << error.description().toStdString();
    ASSERT_EQ(appcast->items().size(), 3);
    const SUAppcastItem& first = *appcast->items().at(0);
    EXPECT_EQ(first.title, QStringLiteral("Tallywick 1.2"));
    EXPECT_EQ(first.versionString, QStringLiteral("120"));
    EXPECT_EQ(first.displayVersionString, QStringLiteral("120"));
    EXPECT_EQ(first.minimumSystemVersion, QStringLiteral("5.10"));
    EXPECT_TRUE(first.maximumSystemVersion.isEmpty());
    const SUAppcastItem& second = *appcast->items().at(1);
    EXPECT_EQ(second.versionString, QStringLiteral("130"));
    EXPECT_EQ(second.displayVersionString, QStringLiteral("1.3"));
    EXPECT_EQ(second.maximumSystemVersion, QStringLiteral("7.0"));
    EXPECT_EQ(appcast->items().at(2)->versionString, QStringLiteral("1.4"));
}

TEST(SUAppcastTest, MalformedFeedsAreErrors)
{
    for (const QByteArray& xml : {QByteArray("<rss><channel><item>"), QByteArray("not xml at all"),
                                  QByteArray("<?xml version=\"1.0\"?><html><body/></html>"), QByteArray()}) {
        Error error;
        EXPECT_FALSE(SUAppcast::parse(xml, &error)) << xml.constData();
        EXPECT_EQ(error.domain(), SUErrorDomain);
        EXPECT_EQ(error.code(), SUFeedParseError);
    }
}

TEST_F(SoftwareUpdaterTest, OneUpdaterPerBundle)
{
    auto updater = makeUpdater(QStringLiteral("100"));
    EXPECT_EQ(SoftwareUpdater::updaterForBundle(Bundle::bundleWithPath(bundle->bundlePath())), updater);
    EXPECT_NE(SoftwareUpdater::updaterForBundle(makeBundle(QStringLiteral("100"))), updater);
    EXPECT_EQ(SoftwareUpdater::updaterForBundle(nullptr), nullptr);
}

TEST_F(SoftwareUpdaterTest, AFileFeedReportsTheBestValidItemAndDownloadsNothing)
{
    auto updater = makeUpdater(QStringLiteral("110"));
    setSetting(*updater, SUDefaultsKey::feedURL,
               writeFeed(feedItem("100", "Old") + feedItem("120", "Newer") + feedItem("130", "Needs 7.0", "7.0")
                         + feedItem("125", "Newest fitting") + feedItem("140", "Only up to 5", "", "5.99")));
    ASSERT_TRUE(check(*updater));
    ASSERT_TRUE(delegate.found);
    EXPECT_EQ(delegate.found->title, QStringLiteral("Newest fitting"));
    EXPECT_TRUE(updater->lastUpdateCheckDate().isValid());

    // A skipped version hides it and everything at or below it.
    setSetting(*updater, SUDefaultsKey::skippedVersion, QStringLiteral("125"));
    delegate.found.reset();
    ASSERT_TRUE(check(*updater));
    EXPECT_FALSE(delegate.found);
    EXPECT_EQ(delegate.notFound, 1);
}

TEST_F(SoftwareUpdaterTest, FailedChecksAbortWithAnError)
{
    struct Case {
        const char* name;
        QString feedURL;
        SUErrorCode code;
    };
    const QString garbage = makeTempDir(QStringLiteral("garbage")) + QStringLiteral("/feed.xml");
    writeFile(garbage, "<rss><channel><item></rss>");
    const Case cases[] = {
        {"no address", QString(), SUNoFeedURLError},
        {"missing file", QUrl::fromLocalFile(homeDir() + QStringLiteral("/none.xml")).toString(), SUFeedDownloadError},
        {"unsupported scheme", QStringLiteral("ftp://127.0.0.1/feed.xml"), SUFeedUnsupportedURLError},
        {"malformed feed", QUrl::fromLocalFile(garbage).toString(), SUFeedParseError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto updater = makeUpdater(QStringLiteral("100"));
        if (!c.feedURL.isNull())
            setSetting(*updater, SUDefaultsKey::feedURL, c.feedURL);
        // A build with a feed address of its own has no "no address" case.
        if (c.feedURL.isNull() && !SoftwareUpdater::defaultFeedURL().isEmpty())
            continue;
        ASSERT_TRUE(check(*updater));
        EXPECT_EQ(delegate.error.domain(), SUErrorDomain);
        EXPECT_EQ(delegate.error.code(), c.code);
    }
}

TEST_F(SoftwareUpdaterTest, AFeedFileWithoutEndIsRefused)
{
    // A device reports no size; reading it whole would never end.
    auto updater = makeUpdater(QStringLiteral("100"));
    setSetting(*updater, SUDefaultsKey::feedURL, QStringLiteral("file:///dev/zero"));
    ASSERT_TRUE(check(*updater));
    EXPECT_EQ(delegate.error.code(), SUFeedDownloadError);
}

TEST_F(SoftwareUpdaterTest, TheSettingOverridesTheInfoPlistAddress)
{
    auto fromInfo = makeUpdater(QStringLiteral("1"), {{SUDefaultsKey::feedURL, QStringLiteral("http://info.invalid/feed")}});
    EXPECT_EQ(fromInfo->feedURL(), QUrl(QStringLiteral("http://info.invalid/feed")));
    setSetting(*fromInfo, SUDefaultsKey::feedURL, QStringLiteral("file:///srv/feed.xml"));
    EXPECT_EQ(fromInfo->feedURL(), QUrl(QStringLiteral("file:///srv/feed.xml")));
    setSetting(*fromInfo, SUDefaultsKey::feedURL, QVariant(qlonglong(3)));  // not a text: ignored
    EXPECT_EQ(fromInfo->feedURL(), QUrl(QStringLiteral("http://info.invalid/feed")));
}

TEST_F(SoftwareUpdaterTest, AnHttpFeedCarriesTheDelegatesParameters)
{
    FeedServer server("200 OK", feed(feedItem("200", "Over the wire")));
    auto updater = makeUpdater(QStringLiteral("100"));
    setSetting(*updater, SUDefaultsKey::feedURL, server.url());
    for (bool profile : {false, true}) {
        SCOPED_TRACE(profile);
        updater->setSendsSystemProfile(profile);
        delegate.found.reset();
        server.requests.clear();
        ASSERT_TRUE(check(*updater));
        ASSERT_TRUE(delegate.found);
        EXPECT_EQ(delegate.found->title, QStringLiteral("Over the wire"));
        EXPECT_EQ(delegate.profileFlags.last(), profile);
        // One request, for the feed: the item's file is never fetched.
        ASSERT_EQ(server.requests.size(), 1);
        const QByteArray expected = profile ? "GET /feed.xml?channel=stable&numDisplays=2 HTTP/1.1"
                                            : "GET /feed.xml?channel=stable&appVersion=1%20%26%202 HTTP/1.1";
        EXPECT_EQ(server.requests.first(), expected);
    }
}

TEST_F(SoftwareUpdaterTest, AnHttpErrorStatusAbortsTheCheck)
{
    FeedServer server("404 Not Found", "gone");
    auto updater = makeUpdater(QStringLiteral("100"));
    setSetting(*updater, SUDefaultsKey::feedURL, server.url());
    ASSERT_TRUE(check(*updater));
    EXPECT_EQ(delegate.error.code(), SUFeedDownloadError);
    EXPECT_FALSE(delegate.found);
}

TEST_F(SoftwareUpdaterTest, AutomaticChecksRunWhenTheyAreDueAndNotBefore)
{
    // All cases run side by side, each updater with its own bundle and settings.
    struct Case {
        const char* name;
        bool automaticChecks;
        std::optional<qint64> lastCheckSecondsAgo;  // none: never checked
        bool checks;
    };
    constexpr qint64 Day = 24 * 60 * 60;
    const Case cases[] = {
        {"off, long due", false, 2 * Day, false},
        {"on, never checked", true, std::nullopt, true},
        {"on, last check older than the interval", true, 2 * Day, true},
        {"on, last check younger than the interval", true, 60 * 60, false},
        // Due four seconds after the start: the check waits for it.
        {"on, due soon", true, Day - 4, true},
    };
    struct Run {
        std::shared_ptr<SoftwareUpdater> updater;
        std::unique_ptr<RecordingDelegate> delegate;
        QDateTime due;
    };
    std::vector<Run> runs;
    const QString feedURL = writeFeed(feedItem("101", "Due"));
    // Whole seconds, as the settings file keeps dates.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    for (const Case& c : cases) {
        Run run{SoftwareUpdater::updaterForBundle(makeBundle(QStringLiteral("100"))), std::make_unique<RecordingDelegate>(), {}};
        run.updater->setDelegate(run.delegate.get());
        setSetting(*run.updater, SUDefaultsKey::feedURL, feedURL);
        setSetting(*run.updater, SUDefaultsKey::enableAutomaticChecks, c.automaticChecks);
        run.due = start.addMSecs(SoftwareUpdater::FirstCheckDelayMs);
        if (c.lastCheckSecondsAgo) {
            setSetting(*run.updater, SUDefaultsKey::lastCheckTime, start.addSecs(-*c.lastCheckSecondsAgo));
            run.due = std::max(run.due, start.addSecs(Day - *c.lastCheckSecondsAgo));
        }
        run.updater->startUpdater();
        runs.push_back(std::move(run));
    }
    const auto outcomeCount = [&](size_t i) { return runs[i].delegate->outcomes; };
    const auto expectedDone = [&] {
        for (size_t i = 0; i < runs.size(); ++i)
            if (cases[i].checks && outcomeCount(i) == 0)
                return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(expectedDone, 15000));
    QTest::qWait(500);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Run& run = runs[i];
        EXPECT_EQ(outcomeCount(i), cases[i].checks ? 1 : 0);
        if (cases[i].checks) {
            ASSERT_TRUE(run.delegate->found);
            EXPECT_EQ(run.delegate->found->title, QStringLiteral("Due"));
            // Never early: not before the start-up delay, nor before the interval has passed.
            EXPECT_GE(run.delegate->outcomeTime, run.due.addMSecs(-50)) << run.delegate->outcomeTime.toString(Qt::ISODateWithMs).toStdString();
        }
        // Waiting for the next one, or for nothing while they are off.
        EXPECT_EQ(run.updater->isUpdateCycleScheduled(), cases[i].automaticChecks);
        run.updater->setAutomaticallyChecksForUpdates(false);
        EXPECT_FALSE(run.updater->isUpdateCycleScheduled());
    }
}

TEST_F(SoftwareUpdaterTest, TurningAutomaticChecksOffStopsTheSchedule)
{
    auto updater = makeUpdater(QStringLiteral("100"));
    setSetting(*updater, SUDefaultsKey::feedURL, writeFeed(feedItem("101", "Newer")));
    setSetting(*updater, SUDefaultsKey::lastCheckTime, QDateTime::currentDateTimeUtc().addDays(-2));
    updater->setAutomaticallyChecksForUpdates(true);
    updater->startUpdater();
    ASSERT_TRUE(updater->isUpdateCycleScheduled());

    // Here: the timer ends at once.
    updater->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(updater->isUpdateCycleScheduled());

    // In another program: the check that comes due finds them off, checks nothing and plans
    // nothing more.
    updater->setAutomaticallyChecksForUpdates(true);
    ASSERT_TRUE(updater->isUpdateCycleScheduled());
    setSetting(*updater, SUDefaultsKey::enableAutomaticChecks, false);
    ASSERT_TRUE(waitUntil([&] { return !updater->isUpdateCycleScheduled(); }, SoftwareUpdater::FirstCheckDelayMs + 3000));
    QTest::qWait(300);
    EXPECT_EQ(delegate.outcomes, 0);

    // Turned on again there: the next look at the settings plans the due check.
    setSetting(*updater, SUDefaultsKey::enableAutomaticChecks, true);
    updater->resetUpdateCycle();
    ASSERT_TRUE(waitUntil([&] { return delegate.found != nullptr; }, 5000));
    EXPECT_EQ(delegate.outcomes, 1);
    updater->setAutomaticallyChecksForUpdates(false);
}

// Records what the updater shows.
class RecordingUserDriver : public SoftwareUpdaterUserDriver {
public:
    void showUpdateFound(const SUAppcastItem& item, const HostInfo&, std::function<void(UpdateChoice)>) override
    {
        shown << QStringLiteral("found ") + item.title;
    }
    void showUpdateNotFound(const HostInfo&) override { shown << QStringLiteral("not found"); }
    void showUpdaterError(const Error&) override { shown << QStringLiteral("error"); }
    QStringList shown;
};

TEST_F(SoftwareUpdaterTest, ABackgroundCheckShowsOnlyAnUpdateItFound)
{
    struct Case {
        const char* name;
        QByteArray items;
        bool userInitiated;
        QStringList shown;
    };
    const QByteArray newer = feedItem("101", "Newer");
    const QByteArray older = feedItem("99", "Older");
    const Case cases[] = {
        {"background, newer", newer, false, {"found Newer"}},
        {"background, nothing newer", older, false, {}},
        {"background, broken feed", "<item>", false, {}},
        {"asked for, newer", newer, true, {"found Newer"}},
        {"asked for, nothing newer", older, true, {"not found"}},
        {"asked for, broken feed", "<item>", true, {"error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto updater = makeUpdater(QStringLiteral("100"));
        RecordingUserDriver driver;
        updater->setUserDriver(&driver);
        setSetting(*updater, SUDefaultsKey::feedURL, writeFeed(c.items));
        const int before = delegate.outcomes;
        if (c.userInitiated)
            updater->checkForUpdates();
        else
            updater->checkForUpdatesInBackground();
        ASSERT_TRUE(waitUntil([&] { return delegate.outcomes > before && !updater->updateInProgress(); }));
        EXPECT_EQ(driver.shown, c.shown);
        updater->setUserDriver(nullptr);
    }
}

TEST_F(SoftwareUpdaterTest, AHugeCheckIntervalIsNotDueAtOnce)
{
    // Intervals beyond what a date can hold must not wrap into "due now", again and again.
    for (const QVariant& interval : {QVariant(std::numeric_limits<qlonglong>::max()), QVariant(1e300),
                                     QVariant(qlonglong(20'000'000'000'000'000))}) {
        SCOPED_TRACE(interval.toString().toStdString());
        auto updater = makeUpdater(QStringLiteral("100"));
        setSetting(*updater, SUDefaultsKey::feedURL, writeFeed(feedItem("101", "Not yet")));
        setSetting(*updater, SUDefaultsKey::scheduledCheckInterval, interval);
        setSetting(*updater, SUDefaultsKey::lastCheckTime, QDateTime::currentDateTimeUtc().addDays(-2));
        EXPECT_GT(updater->updateCheckInterval(), qint64(365) * 24 * 60 * 60);
        updater->setAutomaticallyChecksForUpdates(true);
        QTest::qWait(300);
        EXPECT_EQ(delegate.outcomes, 0);
        updater->setAutomaticallyChecksForUpdates(false);
    }
}

TEST_F(SoftwareUpdaterTest, AutomaticDownloadingIsOnlyASetting)
{
    auto updater = makeUpdater(QStringLiteral("100"));
    EXPECT_FALSE(updater->automaticallyDownloadsUpdates());
    updater->setAutomaticallyDownloadsUpdates(true);
    EXPECT_TRUE(updater->automaticallyDownloadsUpdates());
    EXPECT_EQ(Preferences::copyAppValue(SUDefaultsKey::automaticallyUpdate, updater->host().domain()), QVariant(true));
}

} // namespace
