/*
 * Drives update checks against a local appcast file and inspects the message box that
 * SoftwareUpdateAlerts, as the updater's user driver, leaves as its current alert. SetUp writes an
 * Info.plist with a per-test identifier, so SUFeedURL and SUSkippedVersion, stored under that
 * identifier, do not carry over between tests. check() starts a user or background check, waits
 * for it to end, then returns the current alert. The tests cover the found-update text and notes,
 * a skip being remembered, feed markup shown literally, Remind Me Later leaving preferences alone,
 * and errors shown only for checks the user asked for.
 */
#include "platform/gui/SoftwareUpdateAlerts.h"

#include "platform/apps/Bundle.h"
#include "platform/base/PropertyList.h"
#include "platform/frameworks/SoftwareUpdater.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// A user-initiated check against a file feed, shown by the real alerts.
class SoftwareUpdateAlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so every test in the process gets an identifier of its own.
        static int counter = 0;
        identifier = QStringLiteral("com.example.alerted%1").arg(++counter);
        const QString path = makeTempDir(QStringLiteral("Alerted.app"));
        writeFile(path + QStringLiteral("/Contents/Info.plist"),
                  PropertyList::toXml(QVariantMap{{QStringLiteral("CFBundleIdentifier"), identifier},
                                                  {QStringLiteral("CFBundleName"), QStringLiteral("Alerted")},
                                                  {QStringLiteral("CFBundleVersion"), QStringLiteral("1.0")}}));
        bundle = Bundle::bundleWithPath(path);
        updater = SoftwareUpdater::updaterForBundle(bundle);
        // `alerts` is a member; TearDown unsets it as driver before the fixture is destroyed.
        updater->setUserDriver(&alerts);
        feedPath = makeTempDir(QStringLiteral("feed")) + QStringLiteral("/appcast.xml");
        // The feed is a file URL stored as a preference of this identifier; each test writes the
        // file itself.
        Preferences::setAppValue(QStringLiteral("SUFeedURL"), QUrl::fromLocalFile(feedPath).toString(), identifier);
    }
    void TearDown() override
    {
        // An alert left open is closed so it does not outlive the test.
        if (alerts.currentAlert())
            alerts.currentAlert()->close();
        updater->setUserDriver(nullptr);
    }
    QMessageBox* check(bool userInitiated = true)
    {
        if (userInitiated)
            updater->checkForUpdates();
        else
            updater->checkForUpdatesInBackground();
        // Waiting for the check to finish makes the alert read next the one this check produced.
        waitUntil([&] { return !updater->updateInProgress(); });
        return alerts.currentAlert();
    }
    void writeFeed(const QByteArray& items)
    {
        // The tw namespace carries the enclosure's version attributes read from the feed.
        writeFile(feedPath, "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:tw=\"http://example.invalid/f\"><channel>" + items
                                + "</channel></rss>");
    }

    QString identifier, feedPath;
    std::shared_ptr<Bundle> bundle;
    std::shared_ptr<SoftwareUpdater> updater;
    SoftwareUpdateAlerts alerts;
};

// The notes are escaped twice: XML unescaping leaves HTML, and the alert shows its text as "Faster
// & safer.". No Install button is expected, so the enclosure URL is only data here.
const QByteArray NewerItem = "<item><title>Alerted 2.0</title><description>&lt;p&gt;Faster &amp;amp; &lt;b&gt;safer&lt;/b&gt;.&lt;/p&gt;</description>"
                             "<enclosure url=\"http://127.0.0.1:9/never.zip\" tw:version=\"2.0\"/></item>";

TEST_F(SoftwareUpdateAlertsTest, FoundUpdateShowsVersionAndNotesAndSkipIsRemembered)
{
    writeFeed(NewerItem);
    QMessageBox* alert = check();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("A new version of Alerted is available!"));
    // "2.0" comes from the enclosure's tw:version, and "1.0" from CFBundleVersion in the
    // Info.plist.
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Alerted 2.0 is now available—you have 1.0."));
    EXPECT_EQ(alert->detailedText(), QStringLiteral("Faster & safer."));
    QStringList titles;
    QAbstractButton* skip = nullptr;
    for (QAbstractButton* b : alert->buttons()) {
        titles << b->text();
        if (b->text() == QStringLiteral("Skip This Version"))
            skip = b;
    }
    EXPECT_TRUE(titles.contains(QStringLiteral("Remind Me Later")));
    EXPECT_FALSE(titles.join(' ').contains(QStringLiteral("Install"))) << "nothing is downloaded or installed";
    ASSERT_TRUE(skip);
    // Skipping records the offered version, 2.0, under SUSkippedVersion for this identifier.
    skip->click();
    EXPECT_EQ(Preferences::copyAppValue(QStringLiteral("SUSkippedVersion"), identifier), QVariant(QStringLiteral("2.0")));

    // The skipped version is not offered again: the user hears that they are up to date.
    alert = check();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("You’re up to date!"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Alerted 1.0 is currently the newest version available."));
}

TEST_F(SoftwareUpdateAlertsTest, AFeedsMarkupIsShownAsPlainText)
{
    // After XML unescaping, shortVersionString holds an anchor tag; the label must show it as
    // text, not as a link.
    writeFeed("<item><title>Alerted 2.0</title><enclosure url=\"http://127.0.0.1:9/never.zip\" tw:version=\"2.0\" "
              "tw:shortVersionString=\"&lt;a href='http://127.0.0.1:9/'&gt;2.0&lt;/a&gt;\"/></item>");
    QMessageBox* alert = check();
    ASSERT_TRUE(alert);
    auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("Alerted <a href='http://127.0.0.1:9/'>2.0</a> is now available—you have 1.0."));
}

TEST_F(SoftwareUpdateAlertsTest, RemindLaterChangesNothingErrorsShowOnlyWhenAskedFor)
{
    writeFeed(NewerItem);
    QMessageBox* alert = check();
    ASSERT_TRUE(alert);
    // Per the test's name, the default button is Remind Me Later, which must store no skipped
    // version.
    alert->defaultButton()->click();
    EXPECT_FALSE(Preferences::copyAppValue(QStringLiteral("SUSkippedVersion"), identifier).isValid());

    // An unparseable feed makes a user-initiated check show an error alert.
    writeFile(feedPath, "not a feed");
    alert = check();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Update Error!"));
    EXPECT_FALSE(alert->informativeText().isEmpty());
    alert->close();
    // Closing may finish later; waiting keeps the next check from reading this closed alert.
    waitUntil([&] { return !alerts.currentAlert(); }, 1000);

    // A background check shows no error; it shows an update it found.
    EXPECT_EQ(check(false), nullptr);
    writeFeed(NewerItem);
    alert = check(false);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("A new version of Alerted is available!"));
}

}  // namespace
