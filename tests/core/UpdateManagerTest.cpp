/*
 * Tests the update manager that drives a software updater for both the main application and its
 * agent. The fixture writes two temporary bundles: the running program's bundle (agent identifier,
 * version 150) becomes the main bundle, and the application's bundle (version 900) is handed to
 * each manager as the updater's host. It also fixes the system version at 10.13.6, clears the
 * update defaults, registers two counting actions and records the log. The tests cover which
 * appcast items count as valid, how the agent passes a found update to the main application
 * through the "checkForUpdatesAction:" action, the delegate notices, and the feed parameters built
 * from a fake PCI tree. TearDown undoes every global override so that later tests see the
 * defaults.
 */
#include "core/OVTWUpdateManager.h"

#include "core/ActionPerformer.h"
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "core/VideoHardwareInfo.h"
#include "platform/base/Log.h"
#include "platform/system/PciDevices.h"
#include "platform/settings/Preferences.h"
#include "platform/base/PropertyList.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// Writes Contents/Info.plist with the identifier and, unless the version is a null string,
// CFBundleVersion; a null version leaves the key out. The Resources directory is made so a
// translation table can be copied into it.
QString makeBundleDir(const QString& name, const QString& identifier, const QString& version)
{
    const QString path = makeTempDir(name);
    QVariantMap info{{QStringLiteral("CFBundleIdentifier"), identifier}};
    if (!version.isNull())
        info.insert(QStringLiteral("CFBundleVersion"), version);
    writeFile(path + QStringLiteral("/Contents/Info.plist"), PropertyList::toXml(info));
    QDir().mkpath(path + QStringLiteral("/Contents/Resources"));
    return path;
}

// An empty title falls back to the version text, which is what log lines then show; an empty
// minimum or maximum means no bound on that side.
SUAppcastItemPtr item(const char* version, const char* title = "", const char* minimum = "", const char* maximum = "")
{
    auto i = std::make_shared<SUAppcastItem>();
    i->versionString = QString::fromLatin1(version);
    i->title = QString::fromLatin1(*title ? title : version);
    i->minimumSystemVersion = QString::fromLatin1(minimum);
    i->maximumSystemVersion = QString::fromLatin1(maximum);
    return i;
}

class UpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixed so the bound cases do not depend on the machine and the system version text is
        // "10.13.6".
        SUHost::setOperatingSystemVersionForTesting(OperatingSystemVersion{10, 13, 6});
        // The running program (the agent in these tests) and the main application's bundle
        // carry different versions, so a test sees which one is compared.
        runningBundle = makeBundleDir(QStringLiteral("TallywickAgent.app"), TallywickAgentBundleIdentifier, QStringLiteral("150"));
        Bundle::setMainBundlePath(runningBundle);
        appBundle = makeBundleDir(QStringLiteral("Tallywick.app"), TallywickBundleIdentifier, QStringLiteral("900"));
        // Removes values a previous test may have stored, such as a skipped version or a feed URL.
        for (const QString& key : {SUDefaultsKey::skippedVersion, SUDefaultsKey::feedURL, SUDefaultsKey::automaticallyUpdate})
            AppUserDefaults::sharedTallywickDefaults().removeObjectForKey(key);
        // Cleared first so only the two counting actions below respond. Their lambdas capture this
        // fixture, which is why TearDown removes all actions again.
        ActionPerformer::removeAllActions();
        ActionPerformer::registerAction(QStringLiteral("checkForUpdatesAction:"), [this](QObject*) { ++checkRequests; });
        ActionPerformer::registerAction(QStringLiteral("quitTallywickAgent:"), [this](QObject*) { ++agentQuits; });
        log = std::make_shared<RecordingLogger>();
        Log::addLogger(log);
    }
    // Resets each global override made by SetUp or by FeedParametersTest, pointing the main bundle
    // back at the test program's directory.
    void TearDown() override
    {
        Log::removeLogger(log);
        ActionPerformer::removeAllActions();
        SUHost::setOperatingSystemVersionForTesting(std::nullopt);
        PciDevices::setRoot({});
        VideoHardwareInfo::resetDeviceTranslationCache();
        Bundle::setMainBundlePath(QCoreApplication::applicationDirPath());
    }

    // The role changes, but the host is always the application's bundle (900), while version
    // comparisons use the running bundle (150).
    std::unique_ptr<OVTWUpdateManager> makeManager(bool isMainApp)
    {
        return std::make_unique<OVTWUpdateManager>(isMainApp, QUrl::fromLocalFile(appBundle));
    }
    // Flushes first so queued entries have reached the recorder.
    QStringList logLines()
    {
        Log::flush();
        return log->texts();
    }

    QString runningBundle;
    QString appBundle;
    int checkRequests = 0;
    int agentQuits = 0;
    std::shared_ptr<RecordingLogger> log;
};

// The updater taken before the manager is destroyed then reports a null delegate, so the manager
// detaches itself when it goes away.
TEST_F(UpdateManagerTest, MakesTheUpdaterOfTheMainApplicationsBundle)
{
    auto manager = makeManager(false);
    ASSERT_TRUE(manager->softwareUpdater());
    EXPECT_EQ(manager->softwareUpdater()->host().bundlePath(), QDir(appBundle).absolutePath());
    EXPECT_EQ(manager->softwareUpdater()->delegate(), manager.get());
    EXPECT_FALSE(manager->softwareUpdater()->automaticallyDownloadsUpdates());
    EXPECT_EQ(AppUserDefaults::sharedTallywickDefaults().objectForKey(SUDefaultsKey::automaticallyUpdate), QVariant(false));
    auto updater = manager->softwareUpdater();
    manager.reset();
    EXPECT_EQ(updater->delegate(), nullptr);
}

// A bundle path that does not exist yields no updater, and checking with a null sender must then
// do nothing.
TEST_F(UpdateManagerTest, WithoutABundleThereIsNoUpdater)
{
    OVTWUpdateManager manager(true, QUrl::fromLocalFile(appBundle + QStringLiteral("/missing.app")));
    EXPECT_EQ(manager.softwareUpdater(), nullptr);
    manager.checkForUpdates(nullptr);  // nothing to do, nothing crashes
}

// Both bounds are inclusive and an empty bound is open: 10.11 to 10.13.5 excludes 10.13.6, while
// 10.13.6 to 10.13.6 includes it.
TEST_F(UpdateManagerTest, SystemBoundsDecideSupport)
{
    auto manager = makeManager(true);
    EXPECT_EQ(OVTWUpdateManager::updateSystemVersionString(), QStringLiteral("10.13.6"));
    struct Case {
        const char* minimum;
        const char* maximum;
        bool supported;
    };
    const Case cases[] = {
        {"", "", true},
        {"10.14", "", false},       // minimum above the system
        {"", "10.12", false},       // maximum below the system
        {"10.13.6", "", true},      // equal minimum
        {"", "10.13.6", true},      // equal maximum
        {"10.11", "10.13.6", true},
        {"10.11", "10.13.5", false},
        {"10.13.6", "10.13.6", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager->hostSupportsItem(item("200", "x", c.minimum, c.maximum)), c.supported)
            << c.minimum << " - " << c.maximum;
}

// 151 is newer than the running 150; 150 itself is not.
TEST_F(UpdateManagerTest, NewerComparesWithTheRunningProgramsOwnVersion)
{
    auto manager = makeManager(false);
    EXPECT_TRUE(manager->isItemNewer(item("151")));
    EXPECT_FALSE(manager->isItemNewer(item("150")));
    EXPECT_FALSE(manager->isItemNewer(item("149")));
    // Newer than the agent, older than the main application's 900: still newer here.
    EXPECT_TRUE(manager->isItemNewer(item("500")));
}

// With 300 skipped, 300 and 299 count as skipped and 301 does not, so only 301 is a valid update.
TEST_F(UpdateManagerTest, TheSkippedVersionHidesItselfAndOlderItems)
{
    auto manager = makeManager(true);
    EXPECT_FALSE(manager->itemContainsSkippedVersion(item("300")));
    AppUserDefaults::sharedTallywickDefaults().setObject(QStringLiteral("300"), SUDefaultsKey::skippedVersion);
    EXPECT_TRUE(manager->itemContainsSkippedVersion(item("300")));
    EXPECT_TRUE(manager->itemContainsSkippedVersion(item("299")));
    EXPECT_FALSE(manager->itemContainsSkippedVersion(item("301")));
    EXPECT_FALSE(manager->itemContainsValidUpdate(item("300")));
    EXPECT_TRUE(manager->itemContainsValidUpdate(item("301")));
    // A skipped version that is not a text counts as none.
    AppUserDefaults::sharedTallywickDefaults().setObject(qlonglong(400), SUDefaultsKey::skippedVersion);
    EXPECT_FALSE(manager->itemContainsSkippedVersion(item("300")));
}

// With 160 skipped: null fails; minimum 11.0 is above 10.13.6; 140 is older than 150; 155 is newer
// but not above 160; only 170 passes all three checks.
TEST_F(UpdateManagerTest, ValidityNeedsAnItemThatIsSupportedNewerAndNotSkipped)
{
    auto manager = makeManager(true);
    AppUserDefaults::sharedTallywickDefaults().setObject(QStringLiteral("160"), SUDefaultsKey::skippedVersion);
    EXPECT_FALSE(manager->itemContainsValidUpdate(nullptr));
    EXPECT_FALSE(manager->itemContainsValidUpdate(item("200", "x", "11.0")));
    EXPECT_FALSE(manager->itemContainsValidUpdate(item("140")));
    EXPECT_FALSE(manager->itemContainsValidUpdate(item("155")));
    EXPECT_TRUE(manager->itemContainsValidUpdate(item("170")));
}

// The main bundle changes to version 1.1 after the manager is made, and the results show the
// running version is read at each call. Between the two 1.3 items the earlier wins; 1.4 is dropped
// for needing 11.0; 1.0 and 1.1 are not newer than 1.1, and an empty list gives null.
TEST_F(UpdateManagerTest, TheNewestValidItemWinsAndTheEarliestAmongEquals)
{
    auto manager = makeManager(true);
    const SUVersionComparison& comparator = SUStandardVersionComparator::defaultComparator();
    const SUAppcastItemPtr first13 = item("1.3", "first 1.3");
    const SUAppcastItemPtr second13 = item("1.3", "second 1.3");
    Bundle::setMainBundlePath(makeBundleDir(QStringLiteral("Old.app"), TallywickBundleIdentifier, QStringLiteral("1.1")));
    EXPECT_EQ(manager->bestItemFromFeedItems({item("1.2"), first13, second13}, comparator), first13);
    EXPECT_EQ(manager->bestItemFromFeedItems({item("1.4", "needs 11", "11.0"), item("1.2"), first13}, comparator), first13);
    EXPECT_EQ(manager->bestItemFromFeedItems({item("1.0"), item("1.1")}, comparator), nullptr);
    EXPECT_EQ(manager->bestItemFromFeedItems({}, comparator), nullptr);
}

// The agent finds 200 as the best item yet returns null, asking the main application once through
// the action and logging the item's title.
TEST_F(UpdateManagerTest, TheAgentHandsAFoundUpdateToTheMainApplication)
{
    auto agent = makeManager(false);
    SUAppcast appcast;
    appcast.setItems({item("140"), item("200", "Tallywick 2.0"), item("160")});
    EXPECT_EQ(agent->bestValidUpdateInAppcast(appcast, *agent->softwareUpdater()), nullptr);
    EXPECT_EQ(checkRequests, 1);
    EXPECT_TRUE(logLines().contains(QStringLiteral("Launching app to present update Tallywick 2.0")));

    // Nothing valid: no request, no line.
    log->clear();
    // Neither 140 nor 150 is newer than the running 150, so the count stays at 1.
    appcast.setItems({item("140"), item("150")});
    EXPECT_EQ(agent->bestValidUpdateInAppcast(appcast, *agent->softwareUpdater()), nullptr);
    EXPECT_EQ(checkRequests, 1);
    EXPECT_TRUE(logLines().filter(QStringLiteral("Launching app")).isEmpty());
}

// With no actions registered, the agent still returns null, and performing the unregistered name
// reports false.
TEST_F(UpdateManagerTest, AnActionWithoutAReceiverDoesNothing)
{
    ActionPerformer::removeAllActions();
    auto agent = makeManager(false);
    SUAppcast appcast;
    appcast.setItems({item("200", "Tallywick 2.0")});
    EXPECT_EQ(agent->bestValidUpdateInAppcast(appcast, *agent->softwareUpdater()), nullptr);
    EXPECT_FALSE(ActionPerformer::tryToPerform(QStringLiteral("checkForUpdatesAction:")));
    EXPECT_EQ(checkRequests, 0);
    // Registering an empty action removes the name.
    ActionPerformer::registerAction(QStringLiteral("x:"), [](QObject*) {});
    EXPECT_TRUE(ActionPerformer::respondsToAction(QStringLiteral("x:")));
    ActionPerformer::registerAction(QStringLiteral("x:"), {});
    EXPECT_FALSE(ActionPerformer::respondsToAction(QStringLiteral("x:")));
}

// The main application returns the best item itself and triggers no action.
TEST_F(UpdateManagerTest, TheMainApplicationPresentsTheUpdateItself)
{
    auto app = makeManager(true);
    SUAppcast appcast;
    const SUAppcastItemPtr best = item("200", "Tallywick 2.0");
    appcast.setItems({item("140"), best});
    EXPECT_EQ(app->bestValidUpdateInAppcast(appcast, *app->softwareUpdater()), best);
    EXPECT_EQ(checkRequests, 0);
}

// The feed holds one item, version 160, newer than the running 150; the feed URL default points at
// the file. The check runs asynchronously, so the test waits for the request and for the updater
// to finish.
TEST_F(UpdateManagerTest, AnAgentCheckThroughAFeedAsksTheMainApplication)
{
    const QString feed = makeTempDir(QStringLiteral("feed")) + QStringLiteral("/appcast.xml");
    writeFile(feed, "<rss version=\"2.0\" xmlns:tw=\"http://example.invalid/update-feed\"><channel>"
                    "<item><title>Tallywick 1.6</title><enclosure url=\"http://127.0.0.1:9/x.zip\" tw:version=\"160\"/></item>"
                    "</channel></rss>");
    AppUserDefaults::sharedTallywickDefaults().setObject(QUrl::fromLocalFile(feed).toString(), SUDefaultsKey::feedURL);
    auto agent = makeManager(false);
    agent->checkForUpdates(nullptr);
    ASSERT_TRUE(waitUntil([&] { return checkRequests == 1 && !agent->softwareUpdater()->updateInProgress(); }));
    EXPECT_TRUE(logLines().contains(QStringLiteral("Launching app to present update Tallywick 1.6")));
}

// Only the main application's manager lets the updater ask for permission.
TEST_F(UpdateManagerTest, OnlyTheMainApplicationMayAskForAutomaticChecks)
{
    auto agent = makeManager(false);
    EXPECT_FALSE(agent->updaterShouldPromptForPermissionToCheckForUpdates(*agent->softwareUpdater()));
    auto app = makeManager(true);
    EXPECT_TRUE(app->updaterShouldPromptForPermissionToCheckForUpdates(*app->softwareUpdater()));
}

// For each role five delegate calls are made; only three lines are written: install (title and
// version), one abort line and relaunch. A relaunch in the main application performs
// "quitTallywickAgent:" once; in the agent it does not.
TEST_F(UpdateManagerTest, NoticesAreLoggedAndTheMainApplicationQuitsItsAgentsBeforeARelaunch)
{
    for (bool isMainApp : {false, true}) {
        SCOPED_TRACE(isMainApp);
        agentQuits = 0;
        log->clear();
        auto manager = makeManager(isMainApp);
        SoftwareUpdater& updater = *manager->softwareUpdater();
        manager->updaterWillInstallUpdate(updater, item("200", "Tallywick 2.0"));
        manager->updaterDidAbortWithError(updater, Error(SUErrorDomain, SUFeedDownloadError));
        manager->updaterWillRelaunchApplication(updater);
        manager->updaterDidFindValidUpdate(updater, item("200"));
        manager->updaterDidNotFindUpdate(updater);
        const QStringList lines = logLines();
        EXPECT_TRUE(lines.contains(QStringLiteral("SoftwareUpdater will install update Tallywick 2.0 version 200")));
        EXPECT_TRUE(lines.contains(QStringLiteral("SoftwareUpdater will relaunch app")));
        EXPECT_EQ(lines.filter(QStringLiteral("aborted")).size(), 1);
        EXPECT_EQ(lines.size(), 3);  // the debug notices stay unwritten
        EXPECT_EQ(agentQuits, isMainApp ? 1 : 0);
    }
}

// Adds a fake PCI tree with one display controller (class 0x030000, vendor 0x8086, device 0x0166)
// and copies the shipped translation table into the running bundle, resetting the cache so the
// table is read from there.
class FeedParametersTest : public UpdateManagerTest {
protected:
    void SetUp() override
    {
        UpdateManagerTest::SetUp();
        const QString pci = makeTempDir(QStringLiteral("pci"));
        writeFile(pci + QStringLiteral("/0000:00:02.0/class"), "0x030000\n");
        writeFile(pci + QStringLiteral("/0000:00:02.0/vendor"), "0x8086\n");
        writeFile(pci + QStringLiteral("/0000:00:02.0/device"), "0x0166\n");
        PciDevices::setRoot(pci);
        QFile::copy(QStringLiteral(TW_TEST_SOURCE_DIR "/../Resources/VideoDeviceTranslation.plist"),
                    runningBundle + QStringLiteral("/Contents/Resources/VideoDeviceTranslation.plist"));
        VideoHardwareInfo::resetDeviceTranslationCache();
    }
    // Collects the "key" field of each entry in order, so tests can check both the set and the
    // order.
    static QStringList keysOf(const QList<QVariantMap>& parameters)
    {
        QStringList keys;
        for (const QVariantMap& p : parameters)
            keys << p.value(QStringLiteral("key")).toString();
        return keys;
    }
};

// With the profile, both roles send exactly these three entries and no version entries; the
// display count is a 64-bit integer of at least 1 whose display text is its decimal form.
TEST_F(FeedParametersTest, WithTheProfileBothProgramsSendTheThreeProfileEntries)
{
    for (bool isMainApp : {false, true}) {
        auto manager = makeManager(isMainApp);
        const QList<QVariantMap> p = manager->feedParametersForUpdater(*manager->softwareUpdater(), true);
        ASSERT_EQ(keysOf(p), (QStringList{"vidVendor", "vidDeviceID", "numDisplays"}));
        EXPECT_EQ(p[0].value(QStringLiteral("value")), QVariant(qlonglong(0x8086)));
        EXPECT_EQ(p[0].value(QStringLiteral("displayKey")), QVariant(QStringLiteral("Video Card Vendor")));
        EXPECT_EQ(p[0].value(QStringLiteral("displayValue")), QVariant(QStringLiteral("Intel")));
        EXPECT_EQ(p[1].value(QStringLiteral("value")), QVariant(qlonglong(0x0166)));
        EXPECT_EQ(p[1].value(QStringLiteral("displayKey")), QVariant(QStringLiteral("Video Card Model")));
        EXPECT_EQ(p[1].value(QStringLiteral("displayValue")), QVariant(QStringLiteral("Intel HD Graphics 4000")));
        const qlonglong displays = p[2].value(QStringLiteral("value")).toLongLong();
        EXPECT_EQ(p[2].value(QStringLiteral("value")).typeId(), QMetaType::LongLong);
        EXPECT_GE(displays, 1);
        EXPECT_EQ(p[2].value(QStringLiteral("displayKey")), QVariant(QStringLiteral("Number of Displays")));
        EXPECT_EQ(p[2].value(QStringLiteral("displayValue")), QVariant(QString::number(displays)));
    }
}

// Without the profile only the application and system versions are sent; the application version
// is the running bundle's 150, not the host's 900.
TEST_F(FeedParametersTest, WithoutTheProfileOnlyTheVersionEntries)
{
    auto manager = makeManager(false);
    QList<QVariantMap> p = manager->feedParametersForUpdater(*manager->softwareUpdater(), false);
    ASSERT_EQ(keysOf(p), (QStringList{"appVersion", "osVersion"}));
    EXPECT_EQ(p[0].value(QStringLiteral("value")), QVariant(QStringLiteral("150")));
    EXPECT_EQ(p[0].value(QStringLiteral("displayValue")), QVariant(QStringLiteral("150")));
    EXPECT_EQ(p[0].value(QStringLiteral("displayKey")), QVariant(QStringLiteral("Application Version")));
    // The same text as the system bounds are compared with.
    const QString os = p[1].value(QStringLiteral("value")).toString();
    EXPECT_EQ(os, QStringLiteral("10.13.6"));
    EXPECT_EQ(os, OVTWUpdateManager::updateSystemVersionString());
    EXPECT_EQ(p[1].value(QStringLiteral("displayKey")), QVariant(QStringLiteral("OS Version")));

    // A running program without a bundle version leaves the entry out.
    Bundle::setMainBundlePath(makeBundleDir(QStringLiteral("NoVersion.app"), TallywickAgentBundleIdentifier, QString()));
    p = manager->feedParametersForUpdater(*manager->softwareUpdater(), false);
    EXPECT_EQ(keysOf(p), QStringList{"osVersion"});
}

// An empty bus still gives three entries, with the zero identifiers shown as "Unknown" and
// "0x0000".
TEST_F(FeedParametersTest, ANoDisplayControllerProfileIsStillComplete)
{
    PciDevices::setRoot(makeTempDir(QStringLiteral("emptybus")));
    const QList<QVariantMap> p = OVTWUpdateManager::systemProfileParameters();
    ASSERT_EQ(p.size(), 3);
    EXPECT_EQ(p[0].value(QStringLiteral("displayValue")), QVariant(QStringLiteral("Unknown")));
    EXPECT_EQ(p[1].value(QStringLiteral("displayValue")), QVariant(QStringLiteral("0x0000")));
}

// Reads VERSION_ID from a file in os-release form: surrounding quotes are removed, an unquoted
// value is kept as is, and a missing key or missing file gives an empty text.
TEST(SystemProductVersion, ReadsVersionIdOfOsRelease)
{
    const QString dir = makeTempDir(QStringLiteral("etc"));
    writeFile(dir + QStringLiteral("/quoted"), "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    writeFile(dir + QStringLiteral("/plain"), "VERSION_ID=24.04\n");
    writeFile(dir + QStringLiteral("/none"), "NAME=Arch\n");
    EXPECT_EQ(SUHost::systemProductVersion(dir + QStringLiteral("/quoted")), QStringLiteral("12"));
    EXPECT_EQ(SUHost::systemProductVersion(dir + QStringLiteral("/plain")), QStringLiteral("24.04"));
    EXPECT_TRUE(SUHost::systemProductVersion(dir + QStringLiteral("/none")).isEmpty());
    EXPECT_TRUE(SUHost::systemProductVersion(dir + QStringLiteral("/missing")).isEmpty());
}

} // namespace
