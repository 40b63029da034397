#include "platform/frameworks/SoftwareUpdater.h"

#include "BuildSettings.h"
#include "platform/settings/Preferences.h"
#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"
#include "support/EndlessHeaderServer.h"
#include "support/EventLoopGaps.h"
#include "support/FeedServer.h"
#include "support/ForeignLockHolder.h"
#include "support/TestEnvironment.h"
#include "support/TestFifo.h"
#include "support/TricklingServer.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>


#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Records what the updater shows.
class RecordingUserDriver : public SoftwareUpdaterUserDriver {
public:
    void showUpdateFound(const SUAppcastItem& item, const HostInfo&, std::function<void(UpdateChoice)>) override
    {
        shown << QStringLiteral("found ") + item.title;
    }
    void showUpdateNotFound(const HostInfo&) override { shown << QStringLiteral("not found"); }
    void showUpdaterError(const Error& error) override
    {
        shown << QStringLiteral("error");
        alertText = error.localizedDescription();
    }
    QStringList shown;
    QString alertText;  // of the last error shown
};

// A character that starts a line, moves a terminal's cursor or turns the text around.
bool hasUnprintable(const QString& text)
{
    for (QChar c : text) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            break;
        }
    }
    return false;
}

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

// Every failure ends the check in time, with the main thread free meanwhile, and its error
// says why in words and shows where the feed is, or where it was redirected, by host and
// path only: user info, query and fragment (the feed parameters among them) may be secrets.
TEST_F(SoftwareUpdaterTest, FailedChecksAbortWithAnError)
{
    struct Case {
        const char* name;
        QString feedURL;
        SUErrorCode code;
        const char* shownAddress = nullptr;  // what the error says of where the feed is
        const char* reason = nullptr;        // and why it failed
    };
    const QString garbage = makeTempDir(QStringLiteral("garbage")) + QStringLiteral("/feed.xml");
    writeFile(garbage, "<rss><channel><item></rss>");
    // A FIFO opened for reading would wait for a writer for good.
    TestFifo fifo(makeTempDir(QStringLiteral("fifo")) + QStringLiteral("/feed.xml"));
    ASSERT_TRUE(fifo.isValid());
    TricklingServer trickling;
    FeedServer redirecting("404 Not Found", "gone");
    redirecting.answer("/feed", "302 Found", {},
                       "Location: http://bob:PW2@127.0.0.1:" + QByteArray::number(redirecting.server.serverPort())
                           + "/final?sig=XYZ#FRAG2\r\n");
    FeedServer silent("", {});
    FeedServer huge("200 OK", QByteArray(5 * 1024 * 1024, ' '));
    // Forty megabytes of blanks in a few kilobytes; the body without qCompress's length prefix
    // is the zlib stream that "deflate" names.
    FeedServer bomb("200 OK", qCompress(QByteArray(40 * 1024 * 1024, ' '), 9).mid(4), "Content-Encoding: deflate\r\n");
    EndlessHeaderServer endlessHeader;
    // What a server sends is no line of the log and moves no terminal's cursor: not in the
    // path it redirects to, an encoding's name or a name in the feed.
    const QByteArray forgedLine = "2026-12-16%2009:00:00:000%20[Agent][Error]%20FORGED";
    redirecting.answer("/forging", "302 Found", {}, "Location: /a%0d%0a" + forgedLine + "%0d%0a%E2%80%A8%C2%85\r\n");
    // An IPv6 address's zone is text of the server's too; an address there is not reachable (a
    // link-local one needs an interface), so the check fails without sending anything.
    const QByteArray forgingZone = "fe80::1%25%0d%0a2026-12-16%2009:00:00:000%20%5BAgent%5D%5BError%5D%20FORGED%1b%5b2J%07";
    redirecting.answer("/zone", "302 Found", {}, "Location: http://[" + forgingZone + "]/feed.xml\r\n");
    redirecting.answer("/zone-and-port", "302 Found", {}, "Location: http://[" + forgingZone + "]:8080/feed.xml\r\n");
    const QByteArray zoneShown = "fe80::1%25%0D%0A2026-12-16%2009:00:00:000%20%5BAgent%5D%5BError%5D%20FORGED%1B%5B2J%07/feed.xml";
    FeedServer oddEncoding("200 OK", "feed", "Content-Encoding: x\x1b]0;owned\x07\x1b[2J\r\n");
    FeedServer oddEntity("200 OK", "<rss><channel>&owned\x1b\xc2\x85\xe2\x80\xa8\xe2\x80\xae" "FORGED;</channel></rss>");
    const Case cases[] = {
        {"no address", QString(), SUNoFeedURLError},
        {"missing file", QUrl::fromLocalFile(homeDir() + QStringLiteral("/none.xml")).toString(), SUFeedDownloadError},
        {"FIFO", QUrl::fromLocalFile(fifo.path()).toString(), SUFeedDownloadError},
        {"unsupported scheme", QStringLiteral("ftp://127.0.0.1/feed.xml"), SUFeedUnsupportedURLError, "127.0.0.1/feed.xml"},
        {"malformed feed", QUrl::fromLocalFile(garbage).toString(), SUFeedParseError},
        {"server that trickles", trickling.url() + QStringLiteral("?channel=stable"), SUFeedDownloadError, "127.0.0.1/feed.xml",
         "took longer than 1.5 seconds"},
        {"redirect to an address that is not found",
         QStringLiteral("http://alice:S3CRETPW@127.0.0.1:%1/feed?token=T0KEN#PARTX").arg(redirecting.server.serverPort()),
         SUFeedDownloadError, "127.0.0.1/final", "the server answered 404 Not Found"},
        {"server that never answers", silent.url(), SUFeedDownloadError, "127.0.0.1/feed.xml", "no answer within 1 s"},
        {"feed over the size limit", huge.url(), SUFeedDownloadError, "127.0.0.1/feed.xml", "the feed is larger than 4 MB"},
        {"compression bomb", bomb.url(), SUFeedDownloadError, "127.0.0.1/feed.xml",
         "the feed could not be decompressed: it expands to more than 4 MB"},
        {"header that never ends", endlessHeader.url(), SUFeedDownloadError, "127.0.0.1/feed.xml",
         "the server's header is larger than 64 KB"},
        {"redirect to a path with line breaks", QStringLiteral("http://127.0.0.1:%1/forging").arg(redirecting.server.serverPort()),
         SUFeedDownloadError, "127.0.0.1/a%0D%0A2026-12-16%2009:00:00:000%20[Agent][Error]%20FORGED%0D%0A%E2%80%A8%C2%85",
         "the server answered 404 Not Found"},
        {"redirect to an IPv6 address whose zone has line breaks and escapes",
         QStringLiteral("http://127.0.0.1:%1/zone").arg(redirecting.server.serverPort()), SUFeedDownloadError,
         zoneShown.constData()},
        {"the same with a port", QStringLiteral("http://127.0.0.1:%1/zone-and-port").arg(redirecting.server.serverPort()),
         SUFeedDownloadError, zoneShown.constData()},
        // A look-alike of "apple.com" whose first letter is Cyrillic.
        {"international host", QStringLiteral("ftp://xn--pple-43d.com/feed.xml"), SUFeedUnsupportedURLError,
         "xn--pple-43d.com/feed.xml"},
        {"encoding named with terminal escapes", oddEncoding.url(), SUFeedDownloadError, "127.0.0.1/feed.xml",
         "an encoding this program does not read"},
        {"feed naming an entity with escapes and line breaks", oddEntity.url(), SUFeedParseError, nullptr, "owned"},
    };
    const char* const secrets[] = {"appVersion", "channel", "alice", "S3CRETPW", "token", "T0KEN", "PARTX",
                                   "bob", "PW2", "sig", "XYZ", "FRAG2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto updater = makeUpdater(QStringLiteral("100"));
        RecordingUserDriver driver;
        updater->setUserDriver(&driver);
        updater->setCheckDeadline(1500);
        updater->setTransferTimeout(1000);
        if (!c.feedURL.isNull())
            setSetting(*updater, SUDefaultsKey::feedURL, c.feedURL);
        // A build with a feed address of its own has no "no address" case.
        if (c.feedURL.isNull() && !SoftwareUpdater::defaultFeedURL().isEmpty())
            continue;
        ASSERT_TRUE(check(*updater));
        EXPECT_EQ(delegate.error.domain(), SUErrorDomain);
        EXPECT_EQ(delegate.error.code(), c.code) << delegate.error.description().toStdString();
        const QString shown = delegate.error.description() + ' ' + delegate.error.userInfo().value(NSURLErrorKey).toString();
        for (const char* secret : secrets)
            EXPECT_FALSE(shown.contains(QLatin1String(secret))) << secret << " in " << shown.toStdString();
        if (c.shownAddress) {
            EXPECT_TRUE(delegate.error.description().contains(QLatin1String(c.shownAddress))) << shown.toStdString();
        }
        if (c.reason) {
            EXPECT_TRUE(delegate.error.description().contains(QLatin1String(c.reason))) << shown.toStdString();
        }
        // The log's line and the alert's text.
        EXPECT_FALSE(hasUnprintable(delegate.error.description())) << QUrl::toPercentEncoding(delegate.error.description(), " ").constData();
        EXPECT_EQ(driver.alertText, delegate.error.localizedDescription());
        EXPECT_FALSE(hasUnprintable(driver.alertText)) << QUrl::toPercentEncoding(driver.alertText, " ").constData();
        EXPECT_FALSE(hasUnprintable(delegate.error.userInfo().value(NSURLErrorKey).toString())) << shown.toStdString();
        updater->setUserDriver(nullptr);
    }
    EXPECT_EQ(fifo.readersSeen(), 0) << "the FIFO was opened";
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// However a check ends, its connection is closed then and nothing more is read: a server
// that keeps sending costs this program nothing after it.
TEST_F(SoftwareUpdaterTest, AnEndedCheckClosesItsConnectionAndReadsNothingMore)
{
    struct Case {
        const char* name;
        bool endlessHeader;  // else a server that trickles a body
        bool updaterGoes;    // the program quits during the check
    };
    const Case cases[] = {
        {"header that never ends", true, false},
        {"header that never ends, the program quits meanwhile", true, true},
        {"body that trickles past the deadline", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessHeaderServer endless;
        TricklingServer trickling;
        const auto opened = [&] { return c.endlessHeader ? endless.connections() : trickling.connections(); };
        const auto closed = [&] { return c.endlessHeader ? endless.closedConnections() : trickling.closedConnections(); };
        auto updater = makeUpdater(QStringLiteral("100"));
        updater->setCheckDeadline(1500);
        setSetting(*updater, SUDefaultsKey::feedURL, c.endlessHeader ? endless.url() : trickling.url());
        if (c.updaterGoes) {
            updater->checkForUpdates();
            ASSERT_TRUE(waitUntil([&] { return endless.bytesSent() > 0; }));
            updater.reset();
        } else {
            ASSERT_TRUE(check(*updater));
        }
        EXPECT_EQ(opened(), 1);
        EXPECT_TRUE(waitUntil([&] { return closed() == opened(); }, 1000)) << "the connection is still open";
        const double before = processCpuSeconds();
        QTest::qWait(1000);
        // An idle process, on a loaded machine too; the reader that went on took a core.
        EXPECT_LT(processCpuSeconds() - before, 0.15) << "still reading";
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

// However a server frames, encodes or moves the feed, it is read whole.
TEST_F(SoftwareUpdaterTest, AnHttpFeedIsReadHoweverTheServerSendsIt)
{
    const QByteArray xml = feed(feedItem("200", "Over the wire"));
    const QByteArray deflated = qCompress(xml).mid(4);  // without qCompress's length prefix
    const auto chunked = [](const QByteArray& body) {
        QByteArray framed;
        for (qsizetype at = 0; at < body.size(); at += 100)
            framed += QByteArray::number(qMin<qsizetype>(100, body.size() - at), 16) + ";x=y\r\n" + body.mid(at, 100) + "\r\n";
        return framed + "0\r\nX-Trailer: t\r\n\r\n";
    };
    FeedServer server("200 OK", xml);
    server.answerRaw("/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(xml));
    server.answerRaw("/chunked-deflated",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: deflate\r\n\r\n" + chunked(deflated));
    server.answerRaw("/until-close", "HTTP/1.0 200 OK\r\n\r\n" + xml);
    server.answerRaw("/bare-newlines", "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: "
                                           + QByteArray::number(xml.size()) + "\n\n" + xml);
    server.answer("/moved", "301 Moved Permanently", {}, "Location: /chunked?from=moved\r\n");
    server.answer("/moved-twice", "307 Temporary Redirect", {},
                  "Location: http://127.0.0.1:" + QByteArray::number(server.server.serverPort()) + "/moved\r\n");
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.server.serverPort());
    for (const char* path : {"/feed.xml", "/chunked", "/chunked-deflated", "/until-close", "/bare-newlines", "/moved-twice"}) {
        SCOPED_TRACE(path);
        auto updater = makeUpdater(QStringLiteral("100"));
        setSetting(*updater, SUDefaultsKey::feedURL, base + QLatin1String(path));
        delegate.found.reset();
        ASSERT_TRUE(check(*updater));
        ASSERT_TRUE(delegate.found) << delegate.error.description().toStdString();
        EXPECT_EQ(delegate.found->title, QStringLiteral("Over the wire"));
    }
    EXPECT_TRUE(server.requests.contains("GET /chunked?from=moved HTTP/1.1")) << server.requests.join(", ").constData();
}

// An item's title and version are logged, here and by the delegate: each is one line of
// printable text, whatever the feed puts in it.
TEST_F(SoftwareUpdaterTest, AFeedItemsTitleAndVersionAreOneLineOfPrintableText)
{
    FeedServer server("200 OK", feed(feedItem("101&#10;2026-12-16 09:00:00:000 [Agent][Error] FORGED",
                                              "Newer\n2026-12-16 09:00:00:000 [Agent][Error] FORGED&#13;&#10;"
                                              "\xc2\x85\xe2\x80\xa8\xe2\x80\xae" "end")));
    auto updater = makeUpdater(QStringLiteral("100"));
    setSetting(*updater, SUDefaultsKey::feedURL, server.url());
    auto log = std::make_shared<RecordingLogger>();
    Log::addLogger(log);
    const bool checked = check(*updater);
    Log::flush();
    Log::removeLogger(log);
    ASSERT_TRUE(checked);
    ASSERT_TRUE(delegate.found) << delegate.error.description().toStdString();
    for (const QString& text : {delegate.found->title, delegate.found->versionString, delegate.found->displayVersionString}) {
        EXPECT_FALSE(hasUnprintable(text)) << QUrl::toPercentEncoding(text, " ").constData();
    }
    EXPECT_TRUE(delegate.found->title.startsWith(QStringLiteral("Newer ")) && delegate.found->title.endsWith(QStringLiteral("end")))
        << delegate.found->title.toStdString();
    ASSERT_TRUE(log->contains(QStringLiteral("found update Newer"))) << log->texts().join('|').toStdString();
    for (const QString& text : log->texts()) {
        EXPECT_FALSE(hasUnprintable(text)) << QUrl::toPercentEncoding(text, " ").constData();
    }
}

TEST_F(SoftwareUpdaterTest, TheFeedAddressCredentialsGoToItsOwnServerOnly)
{
    FeedServer elsewhere("200 OK", feed(feedItem("200", "Elsewhere")));
    FeedServer own("302 Found", {}, "Location: " + elsewhere.url().toUtf8() + "\r\n");
    auto updater = makeUpdater(QStringLiteral("100"));
    setSetting(*updater, SUDefaultsKey::feedURL, QStringLiteral("http://alice:S3CRETPW@127.0.0.1:%1/feed").arg(own.server.serverPort()));
    ASSERT_TRUE(check(*updater));
    ASSERT_TRUE(delegate.found) << delegate.error.description().toStdString();
    ASSERT_EQ(own.fullRequests.size(), 1);
    EXPECT_TRUE(own.fullRequests.first().contains("\r\nAuthorization: Basic " + QByteArray("alice:S3CRETPW").toBase64() + "\r\n"))
        << own.fullRequests.first().constData();
    ASSERT_EQ(elsewhere.fullRequests.size(), 1);
    EXPECT_FALSE(elsewhere.fullRequests.first().contains("Authorization")) << elsewhere.fullRequests.first().constData();
}

// A redirect's IPv6 zone is no part of the request: it names an interface of this machine, and
// its line breaks would be lines of the header.
TEST_F(SoftwareUpdaterTest, ARedirectsIPv6ZoneAddsNothingToTheRequest)
{
    FeedServer elsewhere("200 OK", feed(feedItem("200", "Elsewhere")));
    elsewhere.server.close();
    if (!elsewhere.server.listen(QHostAddress::LocalHostIPv6))
        GTEST_SKIP() << "no IPv6 loopback address";
    const QByteArray port = QByteArray::number(elsewhere.server.serverPort());
    FeedServer own("302 Found", {}, "Location: http://[::1%25%0d%0aX-Injected:%20yes%0d%0a]:" + port + "/feed.xml\r\n");
    auto updater = makeUpdater(QStringLiteral("100"));
    setSetting(*updater, SUDefaultsKey::feedURL, own.url());
    ASSERT_TRUE(check(*updater));
    ASSERT_TRUE(delegate.found) << delegate.error.description().toStdString();
    ASSERT_EQ(elsewhere.fullRequests.size(), 1);
    const QByteArray request = elsewhere.fullRequests.first();
    EXPECT_TRUE(request.contains("\r\nHost: [::1]:" + port + "\r\n")) << request.constData();
    EXPECT_FALSE(request.contains("X-Injected")) << request.constData();
}

TEST_F(SoftwareUpdaterTest, AnHttpErrorStatusAbortsTheCheck)
{
    FeedServer server("404 Not Found", "gone");
    auto updater = makeUpdater(QStringLiteral("100"));
    setSetting(*updater, SUDefaultsKey::feedURL, server.url());
    ASSERT_TRUE(check(*updater));
    EXPECT_EQ(delegate.error.code(), SUFeedDownloadError);
    EXPECT_FALSE(delegate.found);
    // The server's answer is told, where the feed is without the query.
    const QString text = delegate.error.description();
    EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1/feed.xml")) && text.contains(QStringLiteral("Not Found"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("channel")) || text.contains(QStringLiteral("appVersion"))) << text.toStdString();
}

TEST_F(SoftwareUpdaterTest, AutomaticChecksRunWhenTheyAreDueAndNotBefore)
{
    // All cases run side by side, each updater with its own bundle and settings.
    struct Case {
        const char* name;
        bool automaticChecks;
        std::optional<qint64> lastCheckSecondsAgo;  // none: never checked
        bool checks;
        bool unlockable = false; // the settings' lock cannot be taken (a folder in its place)
    };
    constexpr qint64 Day = 24 * 60 * 60;
    const Case cases[] = {
        {"off, long due", false, 2 * Day, false},
        {"on, never checked", true, std::nullopt, true},
        {"on, last check older than the interval", true, 2 * Day, true},
        {"on, last check younger than the interval", true, 60 * 60, false},
        // Due four seconds after the start: the check waits for it.
        {"on, due soon", true, Day - 4, true},
        // The clock was set back: taken as a check made now, not one that stops checks for a year.
        {"on, last check a year ahead", true, -365 * Day, false},
        // Nobody can tell whether another program checked: this one checks, once.
        {"on, long due, settings that cannot be locked", true, 2 * Day, true, true},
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
        if (c.unlockable) {
            const QString lock = Preferences::domainPath(run.updater->host().domain()) + QStringLiteral(".lock");
            ASSERT_TRUE(Preferences::appSynchronize(run.updater->host().domain()));
            QFile::remove(lock);
            ASSERT_TRUE(QDir().mkpath(lock));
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
        if (cases[i].automaticChecks) {
            EXPECT_LE(run.updater->lastUpdateCheckDate(), QDateTime::currentDateTimeUtc());
        }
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

TEST_F(SoftwareUpdaterTest, ABackgroundCheckShowsOnlyAnUpdateItFound)
{
    enum class Start { Background, AskedFor, AskedForDuringBackground };
    struct Case {
        const char* name;
        QByteArray items;
        Start start;
        QStringList shown;
    };
    const QByteArray newer = feedItem("101", "Newer");
    const QByteArray older = feedItem("99", "Older");
    const Case cases[] = {
        {"background, newer", newer, Start::Background, {"found Newer"}},
        {"background, nothing newer", older, Start::Background, {}},
        {"background, broken feed", "<item>", Start::Background, {}},
        {"asked for, newer", newer, Start::AskedFor, {"found Newer"}},
        {"asked for, nothing newer", older, Start::AskedFor, {"not found"}},
        {"asked for, broken feed", "<item>", Start::AskedFor, {"error"}},
        // Asked for while a background check runs: that check answers, once.
        {"asked for during a background check, nothing newer", older, Start::AskedForDuringBackground, {"not found"}},
        {"asked for during a background check, broken feed", "<item>", Start::AskedForDuringBackground, {"error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto updater = makeUpdater(QStringLiteral("100"));
        RecordingUserDriver driver;
        updater->setUserDriver(&driver);
        setSetting(*updater, SUDefaultsKey::feedURL, writeFeed(c.items));
        const int before = delegate.outcomes;
        if (c.start == Start::AskedFor) {
            updater->checkForUpdates();
        } else {
            updater->checkForUpdatesInBackground();
            if (c.start == Start::AskedForDuringBackground) {
                ASSERT_TRUE(updater->updateInProgress());
                updater->checkForUpdates();
            }
        }
        ASSERT_TRUE(waitUntil([&] { return delegate.outcomes > before && !updater->updateInProgress(); }));
        QTest::qWait(100);
        EXPECT_EQ(delegate.outcomes, before + 1);
        EXPECT_EQ(driver.shown, c.shown);
        updater->setUserDriver(nullptr);
    }
}

// The agent and the main application update one bundle and share its settings; their timers
// are set from the same last check time. Here both come due while the settings are locked
// (by this test), so both have looked at the last check time before either can write it.
TEST_F(SoftwareUpdaterTest, TwoProgramsSharingTheSettingsReadADueFeedOnce)
{
    FeedServer server("200 OK", feed(feedItem("99", "Older")));
    // No updater of this bundle here: it would wait for the lock this test holds.
    bundle = makeBundle(QStringLiteral("100"));
    const QString domain = bundle->bundleIdentifier();
    Preferences::setAppValue(SUDefaultsKey::feedURL, server.url(), domain);
    Preferences::setAppValue(SUDefaultsKey::enableAutomaticChecks, true, domain);
    Preferences::setAppValue(SUDefaultsKey::lastCheckTime, QDateTime::currentDateTimeUtc().addDays(-2), domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));

    const QByteArray lockPath = QFile::encodeName(Preferences::domainPath(domain) + QStringLiteral(".lock"));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    QProcess programs[2];
    for (QProcess& program : programs) {
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(programPath(QStringLiteral("UpdateChecker")), {bundle->bundlePath()});
        ASSERT_TRUE(program.waitForStarted());
    }
    // Past the first check's delay in both; the server meanwhile sees nothing.
    waitUntil([] { return false; }, SoftwareUpdater::FirstCheckDelayMs + 1500);
    EXPECT_TRUE(server.requests.isEmpty());
    ::close(lock);

    const auto outcomes = [&] {
        QByteArray all;
        for (QProcess& program : programs)
            all += program.readAll();
        return all;
    };
    QByteArray printed;
    EXPECT_TRUE(waitUntil([&] { return (printed += outcomes()).contains("not found"); }, 10000)) << printed.constData();
    waitUntil([] { return false; }, 1500);
    printed += outcomes();
    EXPECT_EQ(server.requests.size(), 1) << printed.constData();
    EXPECT_EQ(printed.count("not found"), 1) << printed.constData();
    for (QProcess& program : programs) {
        program.terminate();
        EXPECT_TRUE(program.waitForFinished(5000));
    }
}

// A due check while another program holds the settings' lock (a stopped agent) waits for
// the lock without making this program's main thread wait, and is made once it is free.
TEST_F(SoftwareUpdaterTest, ADueCheckWaitsForABusyLockWithoutStoppingTheMainThread)
{
    auto updater = makeUpdater(QStringLiteral("100"));
    setSetting(*updater, SUDefaultsKey::feedURL, writeFeed(feedItem("101", "Newer")));
    setSetting(*updater, SUDefaultsKey::enableAutomaticChecks, true);
    setSetting(*updater, SUDefaultsKey::lastCheckTime, QDateTime::currentDateTimeUtc().addDays(-2));
    ASSERT_TRUE(Preferences::appSynchronize(updater->host().domain()));

    ForeignLockHolder holder(Preferences::domainPath(updater->host().domain()) + QStringLiteral(".lock"),
                             SoftwareUpdater::FirstCheckDelayMs / 1000 + 4);
    ASSERT_TRUE(holder.started()) << "the child never took the lock";

    EventLoopGaps gaps;
    updater->startUpdater();
    // Due after the first check's delay, while the lock is still held: no check yet.
    waitUntil([] { return false; }, SoftwareUpdater::FirstCheckDelayMs + 1500);
    EXPECT_EQ(delegate.outcomes, 0);
    EXPECT_TRUE(holder.holds()) << "the lock was released too early for this test";
    EXPECT_TRUE(waitUntil([&] { return delegate.outcomes > 0; }, 20000));
    gaps.stop();
    EXPECT_FALSE(holder.holds());
    EXPECT_EQ(delegate.outcomes, 1);
    ASSERT_TRUE(delegate.found);
    EXPECT_EQ(delegate.found->title, QStringLiteral("Newer"));
    EXPECT_LT(gaps.longestMs(), 1000) << "the main thread waited";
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
