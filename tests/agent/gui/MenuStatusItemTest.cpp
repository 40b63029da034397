/*
 * Tests for the menu-bar status item: what it shows, what its menu offers and what it asks of its
 * delegate, checked against a recording status bar and a delegate that logs each call as a string.
 * The fixture points the main bundle at a helper path inside the test bundle. It clears both icon
 * settings, sets the rename counter to zero, and links item and delegate both ways, so that a
 * start or stop on the delegate reports the new state back through updateForMonitoring. Opening
 * URLs and sending feedback only record what they were asked to do. Each test shows the item or
 * fires the menu's actions, then checks the images, titles, enabled states and delegate calls.
 */
#include "agent/gui/MenuStatusItem.h"

#include "BuildSettings.h"
#include "agent/MenuStatusItemDelegate.h"
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// Keeps every image set, in order, plus the latest menu, highlight and alternate image and a count
// of alternate sets; tests read the current image as images.last().
class FakeStatusItem : public StatusItem {
public:
    void setMenu(QMenu* m) override { menu = m; }
    void setHighlightMode(bool on) override { highlight = on; }
    void setImage(const StatusItemImage& image) override { images << image; }
    void setAlternateImage(const StatusItemImage& image) override { alternate = image; ++alternateSets; }

    QMenu* menu = nullptr;
    bool highlight = false;
    QList<StatusItemImage> images;
    StatusItemImage alternate;
    int alternateSets = 0;
};

// Records each requested length and a new item; removal only records, so `items` keeps hidden
// items and shows and hides can be counted separately.
class FakeStatusBar : public StatusBar {
public:
    std::shared_ptr<StatusItem> statusItemWithLength(double length) override
    {
        lengths << length;
        auto item = std::make_shared<FakeStatusItem>();
        items << item;
        return item;
    }
    void removeStatusItem(const std::shared_ptr<StatusItem>& item) override { removed << item; }

    QList<double> lengths;
    QList<std::shared_ptr<FakeStatusItem>> items;
    QList<std::shared_ptr<StatusItem>> removed;
};

// Start sets `monitoring` to `startSucceeds`, and start and stop both push the new state to `item`
// when it is set, so the item's image and title follow the delegate's state. Apple-event launches
// are logged as class/ID.
class FakeDelegate : public MenuStatusItemDelegate {
public:
    bool isMonitoring() const override { return monitoring; }
    bool startMonitoringForScreenshots() override
    {
        calls << QStringLiteral("start");
        monitoring = startSucceeds;
        if (item)
            item->updateForMonitoring(monitoring);
        return monitoring;
    }
    void stopMonitoringForScreenshots() override
    {
        calls << QStringLiteral("stop");
        monitoring = false;
        if (item)
            item->updateForMonitoring(monitoring);
    }
    void launchTallywickApplicationWithAppleEvent(const QString& eventClass, const QString& eventID) override
    {
        calls << eventClass + QLatin1Char('/') + eventID;
    }
    void terminateRunningTallywickApplications() override { calls << QStringLiteral("terminate apps"); }
    void terminateAgent() override { calls << QStringLiteral("terminate agent"); }

    bool monitoring = false;
    bool startSucceeds = true;
    // Not owned; set in SetUp. While it is null, start and stop report nothing back.
    MenuStatusItem* item = nullptr;
    QStringList calls;
};

class MenuStatusItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The item loads its images from this bundle; the tests expect them to be non-null.
        Bundle::setMainBundlePath(bundlePath() + QStringLiteral("/Contents/Helpers/TallywickAgent.app"));
        // Removing both icon keys gives the all-unset case; a zero counter makes Reset Counter
        // start disabled.
        defaults().removeObjectForKey(DefaultsKey::oldColorMenuIcon);
        defaults().removeObjectForKey(DefaultsKey::grayscaleMenuIcon);
        defaults().setInteger(0, DefaultsKey::autoRenameCount);
        item = std::make_unique<MenuStatusItem>(&delegate, bar, defaults());
        delegate.item = item.get();
        // Help and feedback record into `opened` and `feedbackMails` instead of acting.
        item->setURLOpener([this](const QUrl& url) { opened << url; });
        item->setFeedbackSender([this] { ++feedbackMails; });
    }
    // Puts the main bundle path back so that later tests do not see the helper path.
    void TearDown() override { Bundle::setMainBundlePath(QCoreApplication::applicationDirPath()); }

    static AppUserDefaults& defaults() { return AppUserDefaults::sharedTallywickDefaults(); }
    // The last item created, which is the current one after a hide and a new show.
    FakeStatusItem& shown() { return *bar.items.last(); }
    QString lastImageName() { return shown().images.last().name; }
    QAction* action(const QString& name) { return item->actionNamed(name); }
    // Emitting aboutToShow is what the tests use to make the menu refresh its titles and enabled
    // states.
    void openMenu() { emit item->menu()->aboutToShow(); }

    FakeStatusBar bar;
    FakeDelegate delegate;
    std::unique_ptr<MenuStatusItem> item;
    QList<QUrl> opened;
    int feedbackMails = 0;
};

TEST_F(MenuStatusItemTest, ShowsTheOnImageUntilMonitoringHasStarted)
{
    // Reports monitoring before any start, which is why the first image shown is On.
    EXPECT_TRUE(item->isMonitoring());
    item->show();
    ASSERT_EQ(bar.items.size(), 1);
    EXPECT_EQ(bar.lengths.first(), StatusBar::VariableStatusItemLength);
    EXPECT_EQ(shown().menu, item->menu());
    EXPECT_TRUE(shown().highlight);
    EXPECT_EQ(lastImageName(), QStringLiteral("MenuBarOnTemplate"));
    EXPECT_TRUE(shown().images.last().isTemplate);
    EXPECT_FALSE(shown().images.last().isNull());  // the image ships in the bundle
    // No alternate image is ever set.
    EXPECT_TRUE(shown().alternate.isNull());

    delegate.startMonitoringForScreenshots();
    EXPECT_EQ(lastImageName(), QStringLiteral("MenuBarOnTemplate"));
    EXPECT_EQ(action(MenuStatusItem::EnableMonitoringAction)->text(), QStringLiteral("Disable Screen Shot Monitoring"));
}

TEST_F(MenuStatusItemTest, AFailedStartShowsOffAndOffersToEnable)
{
    item->show();
    delegate.startSucceeds = false;
    delegate.startMonitoringForScreenshots();
    EXPECT_FALSE(item->isMonitoring());
    EXPECT_EQ(lastImageName(), QStringLiteral("MenuBarOffTemplate"));
    EXPECT_EQ(action(MenuStatusItem::EnableMonitoringAction)->text(), QStringLiteral("Enable Screen Shot Monitoring"));
}

TEST_F(MenuStatusItemTest, ImagesFollowTheStateAndTheIconSettings)
{
    struct Case {
        QVariant oldColor;
        QVariant grayscale;
        const char* on;
        const char* off;
    };
    // Reading across: old color unset or false gives the template images; old color alone gives
    // the Old On/Off pair; old color plus grayscale gives OldMenuBarOff for both states.
    const Case cases[] = {
        {QVariant(), QVariant(), "MenuBarOnTemplate", "MenuBarOffTemplate"},
        {false, true, "MenuBarOnTemplate", "MenuBarOffTemplate"},
        {true, false, "OldMenuBarOn", "OldMenuBarOff"},
        {true, true, "OldMenuBarOff", "OldMenuBarOff"},
    };
    item->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on);
        defaults().setObject(c.oldColor, DefaultsKey::oldColorMenuIcon);
        defaults().setObject(c.grayscale, DefaultsKey::grayscaleMenuIcon);
        item->updateForMonitoring(true);
        EXPECT_EQ(lastImageName(), QLatin1String(c.on));
        EXPECT_FALSE(shown().images.last().isNull());
        item->updateForMonitoring(false);
        EXPECT_EQ(lastImageName(), QLatin1String(c.off));
        // Template exactly when the name ends in "Template": true for the first two rows, false
        // for the two Old rows.
        EXPECT_EQ(shown().images.last().isTemplate, QLatin1String(c.off).endsWith(QLatin1String("Template")));
    }
}

// A hide before any show removes nothing; a second show or hide adds nothing, leaving one item,
// one removal and a null statusItem().
TEST_F(MenuStatusItemTest, ShowingAndHidingTwiceChangeNothing)
{
    item->hide();
    EXPECT_TRUE(bar.removed.isEmpty());
    item->show();
    item->show();
    EXPECT_EQ(bar.items.size(), 1);
    item->hide();
    item->hide();
    EXPECT_EQ(bar.removed.size(), 1);
    EXPECT_EQ(item->statusItem(), nullptr);

    // While hidden only the state is kept; the next show uses it.
    item->updateForMonitoring(false);
    // An update while hidden leaves the removed item untouched, so it still holds only its first
    // image.
    EXPECT_EQ(bar.items.first()->images.size(), 1);
    item->show();
    // A new show creates a second item whose image, Off, comes from the kept state.
    ASSERT_EQ(bar.items.size(), 2);
    EXPECT_EQ(lastImageName(), QStringLiteral("MenuBarOffTemplate"));
}

TEST_F(MenuStatusItemTest, TheMenuOffersTheAgentsCommands)
{
    QStringList titles, actions;
    for (QAction* a : item->menu()->actions()) {
        // Separators are skipped; each other action's data holds the name string compared below.
        if (a->isSeparator())
            continue;
        titles << a->text();
        actions << a->data().toString();
    }
    EXPECT_EQ(actions, (QStringList{"enableMonitoringAction:", "resetAutoRenameCounter:", "aboutAction:", "preferencesAction:",
                                    "checkForUpdatesAction:", "sendFeedbackAction:", "helpAction:", "terminateAction:"}));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Disable Screen Shot Monitoring"), QStringLiteral("Reset Counter"),
                                   QStringLiteral("About Tallywick"), QStringLiteral("Preferences…"),
                                   QStringLiteral("Check for Updates…"), QStringLiteral("Send Feedback…"),
                                   QStringLiteral("Tallywick Help"), QStringLiteral("Quit Tallywick")}));
}

TEST_F(MenuStatusItemTest, TheMonitoringItemSwitchesMonitoringAndItsTitle)
{
    item->show();
    // Set directly rather than through start, so the menu learns the state only when it is opened.
    delegate.monitoring = true;
    openMenu();
    QAction* monitoring = action(MenuStatusItem::EnableMonitoringAction);
    EXPECT_EQ(monitoring->text(), QStringLiteral("Disable Screen Shot Monitoring"));
    EXPECT_TRUE(monitoring->isEnabled());
    // With monitoring on, the trigger calls stop alone; the delegate's report back switches both
    // the image and the title to Off/Enable.
    monitoring->trigger();
    EXPECT_EQ(delegate.calls, QStringList{"stop"});
    EXPECT_EQ(monitoring->text(), QStringLiteral("Enable Screen Shot Monitoring"));
    EXPECT_EQ(lastImageName(), QStringLiteral("MenuBarOffTemplate"));
    monitoring->trigger();
    EXPECT_EQ(delegate.calls, (QStringList{"stop", "start"}));
    EXPECT_EQ(monitoring->text(), QStringLiteral("Disable Screen Shot Monitoring"));
    EXPECT_EQ(lastImageName(), QStringLiteral("MenuBarOnTemplate"));
}

TEST_F(MenuStatusItemTest, ResetCounterIsEnabledOnlyAboveZero)
{
    // The counter is 0 from SetUp, so the action starts disabled.
    QAction* reset = action(MenuStatusItem::ResetAutoRenameCounterAction);
    openMenu();
    EXPECT_FALSE(reset->isEnabled());
    defaults().setInteger(3, DefaultsKey::autoRenameCount);  // a screenshot was named with a counter
    openMenu();
    EXPECT_TRUE(reset->isEnabled());
    // After the trigger it is disabled at once, without reopening the menu.
    reset->trigger();
    EXPECT_EQ(defaults().integerForKey(DefaultsKey::autoRenameCount), 0);
    // The reset stores an integer of this type, not a string.
    EXPECT_EQ(defaults().objectForKey(DefaultsKey::autoRenameCount).typeId(), QMetaType::LongLong);
    EXPECT_FALSE(reset->isEnabled());
    // A stored "-2" string is not above zero, so the action stays disabled.
    defaults().setObject(QStringLiteral("-2"), DefaultsKey::autoRenameCount);
    openMenu();
    EXPECT_FALSE(reset->isEnabled());
}

TEST_F(MenuStatusItemTest, CommandsOpenTheMainApplicationWithTheirAppleEvents)
{
    action(MenuStatusItem::AboutAction)->trigger();
    action(MenuStatusItem::PreferencesAction)->trigger();
    action(MenuStatusItem::CheckForUpdatesAction)->trigger();
    // Each command calls the delegate with its own event class and ID, logged in trigger order.
    EXPECT_EQ(delegate.calls, (QStringList{"aevt/abou", "aevt/pref", "OVTW/Updt"}));
}

TEST_F(MenuStatusItemTest, HelpOpensTheSupportPageAndFeedbackSendsTheMail)
{
    openMenu();
    EXPECT_TRUE(action(MenuStatusItem::HelpAction)->isEnabled());
    action(MenuStatusItem::HelpAction)->trigger();
    ASSERT_EQ(opened.size(), 1);
    // Built from the host defined in the build settings, with a source=app query.
    EXPECT_EQ(opened.first().toString(), QStringLiteral("http://" TALLYWICK_HELP_HOST "/support/?source=app"));
    action(MenuStatusItem::SendFeedbackAction)->trigger();
    EXPECT_EQ(feedbackMails, 1);
}

TEST_F(MenuStatusItemTest, QuitAsksTheMainApplicationsFirstThenEndsTheAgent)
{
    action(MenuStatusItem::TerminateAction)->trigger();
    // The running main applications are asked to end before the agent ends itself.
    EXPECT_EQ(delegate.calls, (QStringList{"terminate apps", "terminate agent"}));
}

// With no delegate, validateMenu disables the commands that need one; Help stays enabled because
// it needs only the URL opener.
TEST(MenuStatusItemWithoutDelegate, CommandsThatNeedTheDelegateAreDisabled)
{
    FakeStatusBar bar;
    MenuStatusItem item(nullptr, bar);
    item.setURLOpener([](const QUrl&) {});
    item.validateMenu();
    EXPECT_FALSE(item.actionNamed(MenuStatusItem::AboutAction)->isEnabled());
    EXPECT_FALSE(item.actionNamed(MenuStatusItem::EnableMonitoringAction)->isEnabled());
    EXPECT_FALSE(item.actionNamed(MenuStatusItem::TerminateAction)->isEnabled());
    EXPECT_TRUE(item.actionNamed(MenuStatusItem::HelpAction)->isEnabled());
    // Triggering a disabled Quit calls nothing.
    item.actionNamed(MenuStatusItem::TerminateAction)->trigger();  // nothing to call, nothing crashes
}

} // namespace
