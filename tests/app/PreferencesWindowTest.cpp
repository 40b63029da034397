/*
 * Drives the preferences window of the fixture through its panes. It checks the pane list and
 * toolbar, the Updates checkboxes and their hold on the software updater's schedule, icon lookup
 * from desktop entries, and how every pane follows settings changed outside the window. The
 * helpers act as another program would. writeSettingsFile merges changes into the current settings
 * and renames a full copy over the file, linkSettingsTo moves the settings behind a symbolic link,
 * and unlinkSettings turns such a link back into a plain file. All of them find the file through
 * settingsPath, the path Preferences gives for the standard defaults' domain.
 */
#include "PreferencesFixture.h"

#include "app/AppDefaults.h"
#include "app/bookmarks/UserDefaultBookmarks.h"
#include "app/preferences/FavoriteFoldersTableModel.h"
#include "app/preferences/OVTWGeneralPreferencesViewController.h"
#include "app/preferences/OVTWUpdatesPreferencesViewController.h"
#include "platform/base/PropertyList.h"
#include "platform/frameworks/SoftwareUpdater.h"
#include "platform/settings/Preferences.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QImage>
#include <QScopeGuard>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <filesystem>

namespace {

using namespace tw::test;

// Adds nothing to the fixture; it only gives these tests their own suite name.
class PreferencesWindowTest : public PreferencesFixture {};

// Reduces each local-file URL to its last path component, in order, so expected favourites can be
// written as bare names such as "Kept".
QStringList folderNames(const QList<QUrl>& urls)
{
    QStringList names;
    for (const QUrl& url : urls)
        names << QDir(url.toLocalFile()).dirName();
    return names;
}

// Returns bookmark data in the form the tests store under FavoriteFolderBookmarksKey.
QByteArray bookmarkOf(const QString& folder)
{
    return BookmarkItem::withURL(QUrl::fromLocalFile(folder))->bookmarkData();
}

// rename(2): `from` takes the place of `to`, whatever is there (QFile::rename replaces nothing).
void renameOver(const QString& from, const QString& to)
{
    // With the error_code overload, a failure is reported in error instead of thrown, so the
    // assertion can print its message.
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), error);
    ASSERT_FALSE(error) << error.message();
}

// Computed again on each call, so it always gives the domain's path even after a link has replaced
// the file there.
QString settingsPath()
{
    return Preferences::domainPath(UserDefaults::standardUserDefaults().domain());
}

// Another program's write of a settings file (the agent, an editor): the whole file replaced,
// as the store writes it, at `path` or beside the file a link there leads to.
void writeSettingsFile(const QString& path, const QVariantMap& changes)
{
    // canonicalFilePath follows links, so when a link sits at path, the replacement lands beside
    // the link's target and the link itself stays. For a path that does not exist yet, the path is
    // used as it is.
    const QString file = QFileInfo(path).exists() ? QFileInfo(path).canonicalFilePath() : path;
    // The base is what the current settings file holds, not what file holds. A first write to a
    // new link target therefore carries all current settings, with changes on top.
    QVariantMap all = PropertyList::fromData(readFile(settingsPath())).toMap();
    // Each change adds or replaces its key; keys it does not name keep their values.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        all.insert(it.key(), *it);
    // Creates the target's folder, such as root/dotfiles on the first link.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    // The file is written whole under a side name and then renamed over the old one, so a reader
    // sees either the old file or the new one, never a partial file.
    ASSERT_TRUE(writeFile(file + ".outside", PropertyList::toXml(all)));
    renameOver(file + ".outside", file);
}

// The settings, with `changes`, moved to `target`; the settings file replaced at once by a
// link to it (as "ln -sf" makes a dotfiles folder's link).
void linkSettingsTo(const QString& target, const QVariantMap& changes = {})
{
    // The target already holds the settings before the link points at it, so the first read
    // through the link finds them.
    writeSettingsFile(target, changes);
    const QString path = settingsPath();
    // The link is made under a side name and renamed over the settings file, so the path changes
    // from file, or old link, to new link in a single step.
    ASSERT_TRUE(QFile::link(target, path + ".link"));
    renameOver(path + ".link", path);
}

// A settings file that is a link becomes a regular file again, holding what the link led to.
void unlinkSettings()
{
    const QString path = settingsPath();
    // A plain file is left alone, which lets the scope guard call this after every case.
    if (!QFileInfo(path).isSymLink())
        return;
    // readFile follows the link, so the plain copy holds what the link's target held.
    ASSERT_TRUE(writeFile(path + ".plain", readFile(path)));
    renameOver(path + ".plain", path);
}

// Settings changed behind the open window, by the reset or by another program, show in every
// pane at once; the next edit builds on them and writes back nothing they removed.
TEST_F(PreferencesWindowTest, EveryPaneShowsSettingsChangedBehindItsBack)
{
    // These entries let the two application ids resolve to the names the Advanced pane is expected
    // to show: "Example Viewer" before the change and "Other Viewer" after it.
    const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    ASSERT_TRUE(writeFile(applications + "/org.example.Viewer.desktop",
                          "[Desktop Entry]\nType=Application\nName=Example Viewer\nExec=true %f\n"));
    ASSERT_TRUE(writeFile(applications + "/org.example.Other.desktop",
                          "[Desktop Entry]\nType=Application\nName=Other Viewer\nExec=true %f\n"));
    const QString root = makeTempDir("behind");
    for (const char* name : {"Kept", "Moved", "Elsewhere", "Added"})
        QDir().mkpath(root + "/" + name);
    const QString untitledApplication = QStringLiteral("Application");  // item 0 in the interface file

    // Each control as the user reads it.
    const struct {
        const char* pane;
        const char* control;
        // Returns the control's current state as text; QString::number turns each checkbox into
        // "1" or "0", so every control compares as a string.
        std::function<QString(PreferencesWindowController&)> shows;
    } controls[] = {
        {"Advanced", "the move folder",
         [](PreferencesWindowController& c) {
             return static_cast<OVTWAdvancedPreferencesViewController*>(c.paneWithIdentifier("Advanced"))->wherePopupButton()->itemText(0);
         }},
        {"Advanced", "the application",
         [](PreferencesWindowController& c) {
             return static_cast<OVTWAdvancedPreferencesViewController*>(c.paneWithIdentifier("Advanced"))->openWithPopupButton()->itemText(0);
         }},
        {"Advanced", "the preview",
         [](PreferencesWindowController& c) {
             return static_cast<OVTWAdvancedPreferencesViewController*>(c.paneWithIdentifier("Advanced"))->previewFileNameLabel()->text();
         }},
        {"General", "the favourite folders",
         [](PreferencesWindowController& c) {
             auto* pane = static_cast<OVTWGeneralPreferencesViewController*>(c.paneWithIdentifier("General"));
             QStringList rows;
             // Gives one folder name per favourite row, joined by ", "; with no rows the result is
             // empty, as the reset case expects.
             for (int r = 0; r < pane->favoritesModel()->rowCount(); ++r)
                 rows << QDir(pane->favoritesModel()->index(r, 0).data().toString()).dirName();
             return rows.join(", ");
         }},
        {"General", "Hide file extension",
         [](PreferencesWindowController& c) {
             return QString::number(c.paneWithIdentifier("General")->view()->findChild<QAbstractButton*>("hideCheckbox")->isChecked());
         }},
        {"Updates", "Automatically check for updates",
         [](PreferencesWindowController& c) {
             return QString::number(c.paneWithIdentifier("Updates")->view()->findChild<QAbstractButton*>("autoUpdateCheckbox")->isChecked());
         }},
    };
    // Builds the preview label for a file name. With format Shot:$Counter3$ and count 41 the test
    // expects Shot042.png, so the preview shows the next count; count 99 gives Shot100.png.
    const auto similarTo = [](const QString& name) { return OVTWAdvancedPreferencesViewController::labelStringWithPreviewFileName(name); };
    // Another program's edit: a new move folder, a new application, count 99, Elsewhere as the
    // only favourite, hide extension on, and automatic checks off.
    const QVariantMap outsideChanges = {{DefaultsKey::autoMoveFolder, root + "/Elsewhere"},
                                        {DefaultsKey::openWithBundleIdentifier, QStringLiteral("org.example.Other")},
                                        {DefaultsKey::autoRenameCount, qlonglong(99)},
                                        {FavoriteFolderBookmarksKey, QVariantList{bookmarkOf(root + "/Elsewhere")}},
                                        {DefaultsKey::hideExtension, true},
                                        {QStringLiteral("SUEnableAutomaticChecks"), false}};
    // Entries are in the order of controls: folder, application, preview, favourites, hide
    // checkbox, update checkbox.
    const QStringList shownAfterOutsideChanges = {"Elsewhere", "Other Viewer", similarTo("Shot100.png"), "Elsewhere", "1", "0"};
    // Added joins Elsewhere and Kept is gone, so the window's edit builds on the outside list
    // instead of its own earlier copy.
    const QStringList favouritesAfterOutsideChanges = {"Elsewhere", "Added"};
    // The count of a file the link now leads to shows: the change of the link was seen.
    const auto seesTheNewCount = [&] {
        // Only the preview is waited on. Shot100.png can appear only once the count 99 behind the
        // new link has been read, since the old target still holds 41.
        EXPECT_TRUE(waitUntil([&] { return controls[2].shows(*controller) == similarTo("Shot100.png"); }, 3000));
    };
    const struct {
        const char* change;
        std::function<void()> before;  // before the window opens
        std::function<void()> make;
        QStringList shown;  // by control, in the order above
        QStringList favouritesAfterAdding;
    } changes[] = {
        {"Reset Preferences", {}, [] { ResetPreferencesToDefaults(UserDefaults::standardUserDefaults()); },
         {"Same Folder as the Screenshot", untitledApplication, similarTo(""), "", "1", "0"},
         {"Added"}},
        {"another program's write", {}, [&] { writeSettingsFile(settingsPath(), outsideChanges); },
         shownAfterOutsideChanges, favouritesAfterOutsideChanges},
        // Writes through a link land beside its target, in another folder.
        {"another program's write, the settings file a link", [&] { linkSettingsTo(root + "/dotfiles/settings.plist"); },
         [&] { writeSettingsFile(settingsPath(), outsideChanges); }, shownAfterOutsideChanges, favouritesAfterOutsideChanges},
        {"the link pointed at another folder, then another program's write there",
         [&] { linkSettingsTo(root + "/dotfiles/settings.plist"); },
         [&] {
             // The link is pointed at a second target that holds count 99. Waiting for the new
             // count proves the window follows the new target before another program writes there.
             linkSettingsTo(root + "/other dotfiles/settings.plist", {{DefaultsKey::autoRenameCount, qlonglong(99)}});
             seesTheNewCount();
             writeSettingsFile(settingsPath(), outsideChanges);
         },
         shownAfterOutsideChanges, favouritesAfterOutsideChanges},
        {"the link's folder replaced by another, then another program's write there",
         [&] { linkSettingsTo(root + "/dotfiles/settings.plist"); },
         [&] {
             // A new folder is built first and then swapped in under the old name, so the link's
             // text stays the same while the file it reaches is a different one.
             writeSettingsFile(root + "/new dotfiles/settings.plist", {{DefaultsKey::autoRenameCount, qlonglong(99)}});
             ASSERT_TRUE(QDir().rename(root + "/dotfiles", root + "/old dotfiles"));
             ASSERT_TRUE(QDir().rename(root + "/new dotfiles", root + "/dotfiles"));
             seesTheNewCount();
             writeSettingsFile(settingsPath(), outsideChanges);
         },
         shownAfterOutsideChanges, favouritesAfterOutsideChanges},
    };
    // Each case starts from the same settings and a new window, so no case depends on another.
    // plainAgain restores a plain file at the end of each iteration, including after a failed
    // ASSERT returns early.
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        const auto plainAgain = qScopeGuard([] { unlinkSettings(); });
        // The user's settings, then the window, each pane looked at once.
        UserDefaults& d = defaults();
        d.setObject(QVariantList{bookmarkOf(root + "/Kept")}, FavoriteFolderBookmarksKey);
        d.setObject(root + "/Moved", DefaultsKey::autoMoveFolder);
        d.setObject(QStringLiteral("org.example.Viewer"), DefaultsKey::openWithBundleIdentifier);
        d.setObject(QStringLiteral("Shot:$Counter3$"), DefaultsKey::autoRenameFormat);
        d.setInteger(41, DefaultsKey::autoRenameCount);
        d.setBool(false, DefaultsKey::autoReformat);
        d.setBool(false, DefaultsKey::hideExtension);
        d.setBool(true, QStringLiteral("SUEnableAutomaticChecks"));
        ASSERT_TRUE(d.synchronize());
        // Runs before the window exists, so in the link cases the window first reads settings that
        // are already behind a link.
        if (change.before)
            change.before();
        // Replaces the fixture's controller, so this window first reads the settings just
        // synchronized.
        controller = OVTWMakePreferencesWindowController();
        controller->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        // Advanced is selected last, because the change is made while it is shown.
        for (const char* pane : {"General", "Updates", "Advanced"})
            ASSERT_TRUE(controller->selectPane(pane));
        // Count 41 with $Counter3$ gives the preview Shot042.png; the last two entries are the
        // hide checkbox, off, and the update checkbox, on.
        const QStringList before = {"Moved", "Example Viewer", similarTo("Shot042.png"), "Kept", "0", "1"};
        for (size_t i = 0; i < std::size(controls); ++i)
            ASSERT_EQ(controls[i].shows(*controller), before[qsizetype(i)]) << controls[i].control;

        // Changed while the Advanced pane is shown.
        change.make();
        // Each control is read with its own pane selected, and the change gets up to three seconds
        // to reach it.
        for (size_t i = 0; i < std::size(controls); ++i) {
            ASSERT_TRUE(controller->selectPane(controls[i].pane));
            const QString expected = change.shown[qsizetype(i)];
            EXPECT_TRUE(waitUntil([&] { return controls[i].shows(*controller) == expected; }, 3000))
                << controls[i].pane << ": " << controls[i].control << " shows “" << controls[i].shows(*controller).toStdString()
                << "”, not “" << expected.toStdString() << "”";
        }

        // One more edit, in the General pane.
        auto* general = static_cast<OVTWGeneralPreferencesViewController*>(controller->paneWithIdentifier("General"));
        // Clears any row selected so far, so the addition does not run with a selection.
        general->favoriteFoldersTable()->clearSelection();
        general->addFavoriteFolder(QUrl::fromLocalFile(root + "/Added"));
        // This reads the stored defaults, not the table. What is written back must be the changed
        // list plus Added, without Kept where the change removed it.
        EXPECT_EQ(folderNames(UserDefaultBookmarks(FavoriteFolderBookmarksKey).URLs()), change.favouritesAfterAdding);

        // Any sheet still open is cancelled and the window destroyed before the next case builds
        // its own.
        Sheet::cancel(controller->window());
        controller.reset();
        QApplication::processEvents();
    }
}

TEST_F(PreferencesWindowTest, ThreePanesInTheToolbarMadeOnceAndShownAsLeft)
{
    QStringList identifiers;
    for (const auto& pane : controller->panes())
        identifiers << pane->paneIdentifier();
    // The panes are General, Advanced, Updates in that order, and the toolbar holds one action
    // each, in the same order; General is selected before the window is shown.
    EXPECT_EQ(identifiers, (QStringList{"General", "Advanced", "Updates"}));
    QList<QAction*> items = controller->toolbar()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1]->text(), QStringLiteral("Advanced"));
    EXPECT_EQ(controller->selectedPane()->paneIdentifier(), QStringLiteral("General"));

    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    QWidget* window = controller->window();
    // Saved to show that switching pane changes the window's size.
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
    // Each row gives a checkbox's object name, the defaults key it writes, and its label. The
    // fixture cleared both keys, so each box starts unchecked.
    const struct { const char* outlet; const char* key; const char* title; } boxes[] = {
        {"autoUpdateCheckbox", "SUEnableAutomaticChecks", "Automatically check for updates"},
        {"includeProfileCheckbox", "SUSendProfileInfo", "Include anonymous system profile"}};
    for (const auto& b : boxes) {
        auto* box = pane->view()->findChild<QAbstractButton*>(QString::fromLatin1(b.outlet));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QString::fromLatin1(b.title));
        EXPECT_FALSE(box->isChecked());
        // The click lands 6 pixels from the left edge, halfway down, instead of at the centre of
        // the whole button.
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
    // Version 999 in a local feed gives a check something to read, and a last check thirty days
    // ago makes a check due as soon as the cycle runs.
    const QString feed = tw::test::makeTempDir("feed") + "/appcast.xml";
    tw::test::writeFile(feed, "<rss version=\"2.0\"><channel><item><title>Newer</title>"
                              "<version>999</version></item></channel></rss>");
    defaults().setObject(QUrl::fromLocalFile(feed).toString(), SUDefaultsKey::feedURL);
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-30);
    defaults().setObject(longAgo, SUDefaultsKey::lastCheckTime);
    defaults().synchronize();
    updater->startUpdater();
    // Nothing is scheduled yet, so any scheduling seen later comes from the checkbox.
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
    // Ticking the box also writes checkForUpdates, which the end of the test removes.
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("checkForUpdates")));

    // Unticked before the due check runs: it never runs.
    click();
    EXPECT_FALSE(updater->isUpdateCycleScheduled());
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("checkForUpdates")));
    // Waits one second past the first-check delay. The cancelled cycle must not have run, so the
    // last check stays thirty days back, older than 29 days.
    QTest::qWait(SoftwareUpdater::FirstCheckDelayMs + 1000);
    EXPECT_LT(updater->lastUpdateCheckDate(), QDateTime::currentDateTimeUtc().addDays(-29));

    // Ticked again: the due check follows.
    click();
    // The due check must move the last check date into the past day within the first-check delay
    // plus five seconds.
    EXPECT_TRUE(tw::test::waitUntil([&] { return updater->lastUpdateCheckDate() > QDateTime::currentDateTimeUtc().addDays(-1); },
                                    SoftwareUpdater::FirstCheckDelayMs + 5000));
    // Unticked again and the keys this test wrote removed, so later tests start without the feed
    // or the old check time.
    click();
    for (const QString& key : {SUDefaultsKey::feedURL, SUDefaultsKey::lastCheckTime, QStringLiteral("checkForUpdates")})
        defaults().removeObjectForKey(key);
    defaults().synchronize();
}

TEST_F(PreferencesWindowTest, UpdatesIconComesFromAnInstalledApplicationsEntry)
{
    // When XDG_DATA_HOME is unset, the path falls back to ~/.local/share.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share");
    const QString apps = data + "/applications";
    QDir().mkpath(apps);
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(data + "/updater.png"));
    // The four cases are an entry without an Icon line, one whose icon file is missing, one with a
    // readable image, and no entry at all, marked by a null icon. Only the readable image should
    // give an icon.
    const struct { const char* id; QByteArray icon; bool found; } cases[] = {
        {"org.example.NoIcon", "", false},
        {"org.example.MissingIcon", "Icon=" + (data + "/missing.png").toUtf8() + "\n", false},
        {"org.example.Updater", "Icon=" + (data + "/updater.png").toUtf8() + "\n", true},
        {"org.example.NotInstalled", QByteArray(), false},
    };
    for (const auto& c : cases) {
        // isNull is checked instead of isEmpty: "" is empty but not null, so NoIcon still gets an
        // entry, just without an Icon line.
        if (!c.icon.isNull())
            tw::test::writeFile(apps + "/" + c.id + ".desktop",
                                "[Desktop Entry]\nType=Application\nName=U\nExec=true\n" + c.icon);
        EXPECT_EQ(!OVTWUpdatesPreferencesViewController::bundleIconFromBundleIdentifier(QString::fromLatin1(c.id)).isNull(),
                  c.found)
            << c.id;
    }
}

}  // namespace
