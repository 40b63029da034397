/*
 * Tests the application delegate against a real preference file, a private bus and the autostart
 * directory. The cases cover which setting changes post which notifications to the agent, and
 * whether the new value is on disk before the post. They also cover the login item following
 * startAtLogIn, which consent panel results and which terminations record an answer, and agent
 * launch failures reaching the log. The rest cover hiding the welcome menu item and log lines held
 * until release, then relayed over the bus. The fixture takes the domain's bus name and subscribes
 * to three notifications. Each callback reads the domain file, so a test sees what was stored when
 * the notification arrived.
 */
#include "app/AppDelegate.h"

#include "app/AppDefaults.h"
#include "app/ClientProcessLogger.h"
#include "app/ScreenshotReception.h"
#include "app/renaming/OVTWTallywickWindowController.h"
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "core/TallywickNotifications.h"
#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"
#include "platform/bus/BusName.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/gui/MainMenu.h"
#include "platform/settings/Preferences.h"
#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <functional>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// Used both as the preference domain and as the bus name this process registers and observes
// under.
const QString Domain = QStringLiteral("com.obrenvale.Tallywick");

// What reached the bus, with the stored value of the changed key as the file held it
// when the notification arrived.
struct Heard {
    QString name;
    // Taken from the file at delivery time under whatever watchedKey holds then; invalid when the
    // key is absent.
    QVariant storedValue;
};

// Each test gets an empty domain file, no autostart entries, the main bundle path, and live
// observers for the three notifications that record into heard.
class AppDelegateTest : public ::testing::Test {
protected:
    // The cleanup runs before the bus is touched: the autostart directory and domain file are
    // removed and the cache reset. No login item or stored value survives from a previous test.
    void SetUp() override
    {
        Bundle::setMainBundlePath(bundlePath());
        QDir(autostart()).removeRecursively();
        QFile::remove(Preferences::domainPath(Domain));
        Preferences::resetCache();
        // This process stands for the main application on its private bus.
        BusName::registerName(Domain);
        auto& center = DistributedNotificationCenter::defaultCenter();
        for (const QString& name : {TallywickDefaultsChangedNotification, TallywickShowStatusMenuNotification,
                                    TallywickHideStatusMenuNotification})
            observers.push_back(center.addObserver(name, Domain, [this](const QString& n, const QVariantMap&) {
                // The file is parsed again on every delivery, so the value shows what was on disk
                // at that moment, not what the in-memory defaults hold.
                const QVariant onDisk = PropertyList::fromData(readFile(Preferences::domainPath(Domain))).toMap().value(watchedKey);
                heard.push_back({n, onDisk});
            }, true));
        // The bus connects a new observer in the background: wait until each one hears.
        for (const QString& name : {TallywickDefaultsChangedNotification, TallywickShowStatusMenuNotification,
                                    TallywickHideStatusMenuNotification}) {
            // Each warm-up attempt posts the name and waits up to 100 ms for any delivery. The
            // outer wait repeats attempts for up to 3 s until one is heard.
            heard.clear();
            waitUntil([&] {
                center.postNotificationName(name);
                return waitUntil([&] { return !heard.empty(); }, 100);
            }, 3000);
        }
        // A predicate that never holds makes this a plain 150 ms pause. Late copies of the warm-up
        // posts can arrive before heard is cleared.
        waitUntil([] { return false; }, 150);
        heard.clear();
    }
    // Removing the observers keeps callbacks that capture this from running after the fixture is
    // gone.
    void TearDown() override
    {
        for (auto id : observers)
            DistributedNotificationCenter::defaultCenter().removeObserver(id);
    }

    // The autostart directory follows XDG_CONFIG_HOME; entries lists only the .desktop files in
    // it.
    static QString autostart() { return qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart"; }
    static QStringList entries() { return QDir(autostart()).entryList({"*.desktop"}, QDir::Files); }
    // Names in arrival order, so a test can compare both the set and the order of posts.
    QStringList heardNames() const
    {
        QStringList out;
        for (const Heard& h : heard)
            out << h.name;
        return out;
    }

    // A member initializer, so this is built when the fixture is constructed, before SetUp runs.
    UserDefaults defaults{Domain};
    // Empty until a test sets it; a test must set it before its write so the callbacks read the
    // right key.
    QString watchedKey;
    std::vector<Heard> heard;
    std::vector<DistributedNotificationCenter::ObserverId> observers;
};

// Each case writes one key and expects exactly the listed posts in that order. A showMenuIcon
// change posts show or hide before the general change notice. Keys such as startAtLogIn or
// verboseMode post nothing.
TEST_F(AppDelegateTest, ObservedSettingsTellTheAgentAfterTheyAreOnDisk)
{
    AppDelegate delegate(defaults);
    delegate.addNotificationObservers();
    const struct {
        QString key;
        QVariant value;
        QStringList posts;
    } cases[] = {
        {DefaultsKey::showMenuIcon, false, {TallywickHideStatusMenuNotification, TallywickDefaultsChangedNotification}},
        {DefaultsKey::showMenuIcon, true, {TallywickShowStatusMenuNotification, TallywickDefaultsChangedNotification}},
        {DefaultsKey::autoRenameFormat, QStringLiteral("$DateYYYY$: shot"), {TallywickDefaultsChangedNotification}},
        {DefaultsKey::autoMoveFolder, QStringLiteral("/tmp/moved"), {TallywickDefaultsChangedNotification}},
        {DefaultsKey::autoRenameCount, qlonglong(7), {TallywickDefaultsChangedNotification}},
        {QStringLiteral("checkForUpdates"), false, {TallywickDefaultsChangedNotification}},
        {DefaultsKey::showTallywickWindow, false, {TallywickDefaultsChangedNotification}},
        {DefaultsKey::startAtLogIn, false, {}},
        {DefaultsKey::allowAgentToRunInBackground, false, {}},
        {DefaultsKey::hideExtension, false, {}},
        {DefaultsKey::verboseMode, true, {}},
        {DefaultsKey::quitAppAfterLastWindowClosed, false, {}},
    };
    for (const auto& c : cases) {
        heard.clear();
        watchedKey = c.key;
        defaults.setObject(c.value, c.key);
        // Give the bus time to deliver, then compare exactly what came.
        waitUntil([&] { return heard.size() >= size_t(c.posts.size()) && !c.posts.isEmpty(); }, c.posts.isEmpty() ? 300 : 2000);
        QCoreApplication::processEvents();
        waitUntil([] { return false; }, 150);
        EXPECT_EQ(heardNames(), c.posts) << c.key.toStdString();
        for (const Heard& h : heard) {
            if (h.name == TallywickDefaultsChangedNotification) {
                // Only the general change notice is checked against the file: the new value must
                // already be stored when it arrives.
                EXPECT_EQ(h.storedValue, c.value) << c.key.toStdString() << ": not on disk before the post";
            }
        }
    }
    // Once the observers are removed, a further write must produce no post within 200 ms.
    delegate.removeNotificationObservers();
    heard.clear();
    defaults.setBool(false, DefaultsKey::autoRename);
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(heard.empty());
}

TEST_F(AppDelegateTest, StartAtLogInChangesOnlyTheLoginItem)
{
    AppDelegate delegate(defaults);
    delegate.addNotificationObservers();
    // The entry list is checked right after each write without waiting, so the login item must
    // follow startAtLogIn before setBool returns. No notification may be posted for it.
    defaults.setBool(false, DefaultsKey::startAtLogIn);
    EXPECT_TRUE(entries().isEmpty());
    defaults.setBool(true, DefaultsKey::startAtLogIn);
    ASSERT_EQ(entries(), QStringList{"com.obrenvale.TallywickAgent.desktop"});
    defaults.setBool(false, DefaultsKey::startAtLogIn);
    EXPECT_TRUE(entries().isEmpty());
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(heard.empty());
}

// The reset acts through the observers also where a value stays: a login item the user
// removed comes back, and the agent is told to show its menu.
TEST_F(AppDelegateTest, ResetActsAlsoOnValuesThatDoNotChange)
{
    // Both values are set before the delegate exists, so no observer reacts to them. The login
    // item is then created explicitly.
    defaults.setBool(true, DefaultsKey::startAtLogIn);
    defaults.setBool(true, DefaultsKey::showMenuIcon);
    AppDelegate delegate(defaults);
    delegate.addNotificationObservers();
    delegate.addAgentToLoginItems();
    ASSERT_EQ(entries().size(), 1);
    QDir(autostart()).removeRecursively(); // the user takes the agent out of the login items
    heard.clear();
    // startAtLogIn and showMenuIcon are already true, yet the reset must recreate the removed
    // entry and post show but not hide.
    ResetPreferencesToDefaults(defaults);
    EXPECT_EQ(entries(), QStringList{"com.obrenvale.TallywickAgent.desktop"});
    ASSERT_TRUE(waitUntil([&] { return heardNames().contains(TallywickShowStatusMenuNotification); }, 3000))
        << heardNames().join(", ").toStdString();
    EXPECT_FALSE(heardNames().contains(TallywickHideStatusMenuNotification));
    delegate.removeNotificationObservers();
}

TEST_F(AppDelegateTest, ConsentStepActsOnlyOnAnAnswer)
{
    // The runner plays the panel: it sets startAtLogIn as the user's choice and returns the
    // panel's result code. Only result 1 records that the user was asked and applies the choice to
    // the login item. With -1 or 0 the flag stays false and no entry appears, even with the box
    // ticked.
    const struct {
        int panelResult;
        bool startAtLogIn;  // what the user left in the box
        bool asked;         // "hasAskedToStartAtLogIn" afterwards
        QStringList entries;
    } cases[] = {
        {1, true, true, {"com.obrenvale.TallywickAgent.desktop"}},
        {1, false, true, {}},
        {-1, true, false, {}}, // the panel could not be loaded: nothing changes
        {0, true, false, {}},  // ended by a termination: asked again next time
    };
    for (const auto& c : cases) {
        QDir(autostart()).removeRecursively();
        defaults.setBool(false, DefaultsKey::hasAskedToStartAtLogIn);
        AppDelegate delegate(defaults);
        int runs = 0;
        delegate.setConsentPanelRunner([&] {
            ++runs;
            defaults.setBool(c.startAtLogIn, DefaultsKey::startAtLogIn);
            return c.panelResult;
        });
        delegate.runUserConsentStep();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(defaults.boolForKey(DefaultsKey::hasAskedToStartAtLogIn), c.asked) << c.panelResult;
        EXPECT_EQ(entries(), c.entries) << c.panelResult;

        // A termination nobody can answer (no user's Quit) does not ask; the flag stays.
        runs = 0;
        defaults.setBool(false, DefaultsKey::hasAskedToStartAtLogIn);
        defaults.setBool(true, DefaultsKey::firstRunVers2);
        delegate.applicationWillTerminate();
        EXPECT_EQ(runs, 0);
        EXPECT_FALSE(defaults.boolForKey(DefaultsKey::hasAskedToStartAtLogIn));
        EXPECT_FALSE(defaults.boolForKey(DefaultsKey::firstRunVers2));
    }
}

TEST_F(AppDelegateTest, TheUsersQuitAsksWhenNeverAsked)
{
    defaults.setBool(false, DefaultsKey::hasAskedToStartAtLogIn);
    defaults.setBool(false, DefaultsKey::allowAgentToRunInBackground);
    AppDelegate delegate(defaults);
    Application app(QStringLiteral("com.obrenvale.Tallywick.quit-test"), &delegate);
    int runs = 0;
    delegate.setConsentPanelRunner([&] {
        ++runs;
        return 1;
    });
    delegate.addNotificationObservers();
    // terminate(true) is the user's Quit. The runner returns 1 without touching startAtLogIn, yet
    // an entry appears, so the value already in effect is applied.
    app.terminate(true);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(defaults.boolForKey(DefaultsKey::hasAskedToStartAtLogIn));
    EXPECT_EQ(entries(), QStringList{"com.obrenvale.TallywickAgent.desktop"});
    // Asked once: the answer stands.
    delegate.applicationWillTerminate();
    EXPECT_EQ(runs, 1);
}

// Closing the last renaming window quits by the user's own act, so the question of a
// reset is asked there as after the Quit command; a signal, the bus Terminate or the
// agent's Quit never wait on it.
TEST_F(AppDelegateTest, TheLastRenamingWindowsQuitAsksWhenNeverAsked)
{
    const QString shot = makeTempDir("shots") + "/Screenshot.png";
    // A real PNG is written so screenshotTaken can open a renaming window for it.
    ASSERT_TRUE(tw::fixtures::writeImage(tw::fixtures::quadrantsImage({32, 24}), shot, "png"));
    const struct {
        const char* how;
        std::function<void(AppDelegate&, Application&)> quit;
        int asked;
    } cases[] = {
        {"last renaming window closed", [&](AppDelegate& delegate, Application&) {
             delegate.screenshotTaken({{"filePath", shot}, {"screenNum", 1}});
             ASSERT_EQ(delegate.screenshotReception().windowControllers().size(), 1);
             delegate.screenshotReception().windowControllers().constFirst()->cancel();
         }, 1},
        {"terminate without a user", [](AppDelegate&, Application& app) { app.terminate(); }, 0},
        {"quit Apple event", [](AppDelegate&, Application& app) { app.dispatchAppleEvent("aevt", "quit"); }, 0},
    };
    for (const auto& c : cases) {
        defaults.setBool(false, DefaultsKey::hasAskedToStartAtLogIn);
        defaults.setBool(true, DefaultsKey::quitAppAfterLastWindowClosed);
        AppDelegate delegate(defaults);
        Application app(QStringLiteral("com.obrenvale.Tallywick.last-window-test"), &delegate);
        int runs = 0;
        delegate.setConsentPanelRunner([&] {
            ++runs;
            return 1;
        });
        c.quit(delegate, app);
        // Termination may happen after the call returns, so isTerminating is polled for up to 3 s.
        EXPECT_TRUE(waitUntil([&] { return app.isTerminating(); }, 3000)) << c.how;
        EXPECT_EQ(runs, c.asked) << c.how;
        EXPECT_EQ(defaults.boolForKey(DefaultsKey::hasAskedToStartAtLogIn), c.asked == 1) << c.how;
    }
}

// Covers two cases: a bundle with an Info.plist and an empty executable but no agent, and a
// directory that is no bundle at all. Each must log its own line from launchTallywickAgent.
TEST_F(AppDelegateTest, AgentLaunchFailuresAreLogged)
{
    auto log = std::make_shared<RecordingLogger>();
    Log::addLogger(log);
    // A bundle without its agent, and a program outside any bundle.
    const QString lonely = makeTempDir("Lonely.app");
    writeFile(lonely + "/Contents/Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                               "<key>CFBundleIdentifier</key><string>com.obrenvale.Tallywick</string>"
                                               "<key>CFBundleExecutable</key><string>Tallywick</string></dict></plist>");
    writeFile(lonely + "/Contents/MacOS/Tallywick", "");
    const struct {
        QString bundle;
        QString line;
    } cases[] = {
        {lonely, "Agent launch failed: "},
        {makeTempDir("NoBundle"), "Could not determine file URL to Agent"},
    };
    for (const auto& c : cases) {
        Bundle::setMainBundlePath(c.bundle);
        AppDelegate delegate(defaults);
        log->clear();
        delegate.launchTallywickAgent();
        // The recorder is read only after Log::flush.
        Log::flush();
        EXPECT_TRUE(log->contains(c.line)) << log->texts().join("\n").toStdString();
    }
    Log::removeLogger(log);
}

// With welcome items in two menus, only the one in the last menu is hidden and disabled; the first
// stays visible.
TEST_F(AppDelegateTest, HidesTheFirstWelcomeItemFromTheLastMenu)
{
    MainMenu& menu = MainMenu::shared();
    menu.clear();
    QMenu* first = menu.addMenu("First");
    QAction* early = menu.addItem(first, "Welcome", "welcomeToTallywickAction:");
    QMenu* last = menu.addMenu("Last");
    menu.addItem(last, "Other", "other:");
    QAction* late = menu.addItem(last, "Welcome", "welcomeToTallywickAction:");
    AppDelegate delegate(defaults);
    delegate.hideWelcomeWindow();
    EXPECT_FALSE(late->isVisible());
    EXPECT_FALSE(late->isEnabled());
    EXPECT_TRUE(early->isVisible());
    menu.clear();
    // With every menu removed the call must find no item and change nothing.
    delegate.hideWelcomeWindow(); // without menus nothing happens
}

// verboseMode is off, so only the info line qualifies; the verbose and debug lines never post.
// Nothing is relayed until ClientProcessLogger is released. Then the held info line and the new
// error line arrive in that order, exactly two, with the listed fields.
TEST_F(AppDelegateTest, LogLinesAreHeldUntilTheBusNameIsOwnedThenRelayed)
{
    std::vector<QVariantMap> relayed;
    const auto id = DistributedNotificationCenter::defaultCenter().addObserver(
        TallywickAppLogNotification, Domain, [&](const QString&, const QVariantMap& info) { relayed.push_back(info); }, true);
    AppDelegate delegate(defaults);
    defaults.setBool(false, DefaultsKey::verboseMode);
    Log::setContext(1);
    delegate.setupLogging();
    OVLogInfo("first %@", QStringLiteral("line"));
    OVLogVerbose("not posted: verbose is off");
    OVLogDebug("not posted: debug is off");
    Log::flush();
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(relayed.empty());
    ClientProcessLogger::sharedInstance()->release();
    OVLogError("second");
    Log::flush();
    ASSERT_TRUE(waitUntil([&] { return relayed.size() >= 2; }, 3000));
    waitUntil([] { return false; }, 150);
    ASSERT_EQ(relayed.size(), 2u);
    EXPECT_EQ(relayed[0].value("msg"), QVariant("first line"));
    EXPECT_EQ(relayed[0].value("flag"), QVariant(qlonglong(LogFlagInfo)));
    EXPECT_EQ(relayed[0].value("context"), QVariant(qlonglong(1)));
    EXPECT_EQ(relayed[0].value("level"), QVariant(qlonglong(LogLevelInfo)));
    EXPECT_EQ(relayed[0].value("timestamp").typeId(), QMetaType::QDateTime);
    EXPECT_TRUE(relayed[0].value("file").toString().endsWith("AppDelegateTest.cpp"));
    EXPECT_GT(relayed[0].value("lineNumber").toLongLong(), 0);
    EXPECT_EQ(relayed[1].value("msg"), QVariant("second"));
    EXPECT_EQ(relayed[1].value("flag"), QVariant(qlonglong(LogFlagError)));

    // With verboseMode on, the set-up says so in a verbose line, and debug stays off.
    relayed.clear();
    // This switches verboseMode through the shared store, not the fixture's defaults. setupLogging
    // must read it there and announce it in one verbose line.
    AppUserDefaults::sharedTallywickDefaults().setBool(true, DefaultsKey::verboseMode);
    delegate.setupLogging();
    OVLogDebug("still not posted");
    Log::flush();
    ASSERT_TRUE(waitUntil([&] { return !relayed.empty(); }, 3000));
    waitUntil([] { return false; }, 150);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].value("msg"), QVariant("verboseMode is on"));
    EXPECT_EQ(relayed[0].value("flag"), QVariant(qlonglong(LogFlagVerbose)));
    // Restored so the shared store does not carry verboseMode on into later tests.
    AppUserDefaults::sharedTallywickDefaults().setBool(false, DefaultsKey::verboseMode);
    DistributedNotificationCenter::defaultCenter().removeObserver(id);
}

// With only the message set, function must still be present as an empty QString. The map must hold
// exactly these eight keys.
TEST(ClientProcessLoggerTest, MessageWithoutFunctionHasEmptyText)
{
    LogMessage m;
    m.message = "x";
    const QVariantMap info = ClientProcessLogger::userInfoForMessage(m);
    EXPECT_EQ(info.value("function").typeId(), QMetaType::QString);
    EXPECT_EQ(info.value("function").toString(), QString());
    EXPECT_EQ(info.keys(), (QStringList{"context", "file", "flag", "function", "level", "lineNumber", "msg", "timestamp"}));
}

} // namespace
