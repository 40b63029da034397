#include "PreferencesFixture.h"

#include "app/preferences/OVTWUpdatesPreferencesViewController.h"
#include "platform/frameworks/SoftwareUpdater.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QImage>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

class PreferencesWindowTest : public PreferencesFixture {};

TEST_F(PreferencesWindowTest, ThreePanesInTheToolbarMadeOnceAndShownAsLeft)
{
    QStringList identifiers;
    for (const auto& pane : controller->panes())
        identifiers << pane->paneIdentifier();
    EXPECT_EQ(identifiers, (QStringList{"General", "Advanced", "Updates"}));
    QList<QAction*> items = controller->toolbar()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1]->text(), QStringLiteral("Advanced"));
    EXPECT_EQ(controller->selectedPane()->paneIdentifier(), QStringLiteral("General"));

    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    QWidget* window = controller->window();
    const QSize generalSize = window->size();
    // A click on the toolbar item switches the pane, the title and the window's size.
    QTest::mouseClick(controller->toolbar()->widgetForAction(items[2]), Qt::LeftButton);
    EXPECT_EQ(controller->selectedPane()->paneIdentifier(), QStringLiteral("Updates"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Updates"));
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_NE(window->size(), generalSize);

    // Closing keeps the window and its state; showing it again brings the same one back.
    window->close();
    controller->showWindow();
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(controller->selectedPane()->paneIdentifier(), QStringLiteral("Updates"));
}

TEST_F(PreferencesWindowTest, UpdatesPaneWritesTheUpdateSettings)
{
    ASSERT_TRUE(controller->selectPane(QStringLiteral("Updates")));
    auto* pane = controller->paneWithIdentifier(QStringLiteral("Updates"));
    const struct { const char* outlet; const char* key; const char* title; } boxes[] = {
        {"autoUpdateCheckbox", "SUEnableAutomaticChecks", "Automatically check for updates"},
        {"includeProfileCheckbox", "SUSendProfileInfo", "Include anonymous system profile"}};
    for (const auto& b : boxes) {
        auto* box = pane->view()->findChild<QAbstractButton*>(QString::fromLatin1(b.outlet));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QString::fromLatin1(b.title));
        EXPECT_FALSE(box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        EXPECT_TRUE(defaults().boolForKey(QString::fromLatin1(b.key))) << b.outlet;
    }
    // Worked out once: the same image on every request.
    const QIcon first = pane->toolbarItemImage();
    EXPECT_EQ(pane->toolbarItemImage().cacheKey(), first.cacheKey());
}

TEST_F(PreferencesWindowTest, TheAutomaticChecksBoxSwitchesTheUpdatersScheduleAtOnce)
{
    // The main bundle's updater, as the update manager holds it, with a check long due.
    auto updater = SoftwareUpdater::updaterForBundle(Bundle::bundleWithPath(Bundle::mainBundle().bundlePath()));
    ASSERT_TRUE(updater);
    const QString feed = tw::test::makeTempDir("feed") + "/appcast.xml";
    tw::test::writeFile(feed, "<rss version=\"2.0\"><channel><item><title>Newer</title>"
                              "<version>999</version></item></channel></rss>");
    defaults().setObject(QUrl::fromLocalFile(feed).toString(), SUDefaultsKey::feedURL);
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-30);
    defaults().setObject(longAgo, SUDefaultsKey::lastCheckTime);
    defaults().synchronize();
    updater->startUpdater();
    ASSERT_FALSE(updater->isUpdateCycleScheduled());

    ASSERT_TRUE(controller->selectPane(QStringLiteral("Updates")));
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    auto* box = controller->paneWithIdentifier(QStringLiteral("Updates"))->view()->findChild<QAbstractButton*>("autoUpdateCheckbox");
    ASSERT_TRUE(box);
    const auto click = [box] { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); };
    click();
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    EXPECT_TRUE(updater->isUpdateCycleScheduled());
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("checkForUpdates")));

    // Unticked before the due check runs: it never runs.
    click();
    EXPECT_FALSE(updater->isUpdateCycleScheduled());
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("checkForUpdates")));
    QTest::qWait(SoftwareUpdater::FirstCheckDelayMs + 1000);
    EXPECT_LT(updater->lastUpdateCheckDate(), QDateTime::currentDateTimeUtc().addDays(-29));

    // Ticked again: the due check follows.
    click();
    EXPECT_TRUE(tw::test::waitUntil([&] { return updater->lastUpdateCheckDate() > QDateTime::currentDateTimeUtc().addDays(-1); },
                                    SoftwareUpdater::FirstCheckDelayMs + 5000));
    click();
    for (const QString& key : {SUDefaultsKey::feedURL, SUDefaultsKey::lastCheckTime, QStringLiteral("checkForUpdates")})
        defaults().removeObjectForKey(key);
    defaults().synchronize();
}

TEST_F(PreferencesWindowTest, UpdatesIconComesFromAnInstalledApplicationsEntry)
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share");
    const QString apps = data + "/applications";
    QDir().mkpath(apps);
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(data + "/updater.png"));
    const struct { const char* id; QByteArray icon; bool found; } cases[] = {
        {"org.example.NoIcon", "", false},
        {"org.example.MissingIcon", "Icon=" + (data + "/missing.png").toUtf8() + "\n", false},
        {"org.example.Updater", "Icon=" + (data + "/updater.png").toUtf8() + "\n", true},
        {"org.example.NotInstalled", QByteArray(), false},
    };
    for (const auto& c : cases) {
        if (!c.icon.isNull())
            tw::test::writeFile(apps + "/" + c.id + ".desktop",
                                "[Desktop Entry]\nType=Application\nName=U\nExec=true\n" + c.icon);
        EXPECT_EQ(!OVTWUpdatesPreferencesViewController::bundleIconFromBundleIdentifier(QString::fromLatin1(c.id)).isNull(),
                  c.found)
            << c.id;
    }
}

}  // namespace
