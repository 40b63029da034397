/*
 * Drives the Advanced preferences pane through its widgets with QTest key and mouse events, then
 * checks what the pop-ups, sheets and labels show and what is written to the preferences domain.
 * The fixture opens the pane in SetUp. Tests read values through defaults(), which is how the pane
 * sees them, and through storedValue, which shows what was actually written. Sheets such as the
 * extension editor, the folder panel and the application chooser are found with
 * Sheet::attachedSheet on the preferences window and closed before the next step. Desktop entries
 * written into the XDG applications folder make applications appear installed to the chooser and
 * to the Open With item.
 */
#include "PreferencesFixture.h"

#include "platform/base/Log.h"
#include "platform/gui/ApplicationChooser.h"
#include "platform/settings/Preferences.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <limits>

using namespace tw::test;

namespace {

// Every test starts with the Advanced pane already shown in the preferences window that the base
// fixture built.
class AdvancedPreferencesTest : public PreferencesFixture {
protected:
    // The base fixture must run first, because showAdvanced works on the window it creates.
    // ASSERT_TRUE ends the test early if no pane comes back, so no test body runs with a null
    // pane.
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        pane = showAdvanced();
        ASSERT_TRUE(pane);
    }
    // Reads the domain directly instead of going through defaults(). An invalid QVariant therefore
    // means the key was never written, even when the pane shows a registered default for it.
    static QVariant storedValue(const QString& key)
    {
        return Preferences::copyAppValue(key, defaults().domain());
    }
    // Follows the XDG rule: use XDG_DATA_HOME, or ~/.local/share when it is unset. The
    // applications subfolder is created so that writeFile can drop entries there; mkpath also
    // succeeds when the folder already exists.
    static QString applicationsFolder()
    {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share");
        QDir().mkpath(data + "/applications");
        return data + "/applications";
    }
    // Returns each item's data as an int, in item order, so one comparison checks both the tags
    // and their order.
    QList<int> tags(QComboBox* popup)
    {
        QList<int> out;
        for (int i = 0; i < popup->count(); ++i)
            out << popup->itemData(i).toInt();
        return out;
    }

    // Set by SetUp and used by every test body.
    OVTWAdvancedPreferencesViewController* pane = nullptr;
};

TEST_F(AdvancedPreferencesTest, PopUpsCarryTheirTagsAndShowTheStoredValues)
{
    // Item 0 of each pop-up is the title item that shows the current value. The items after it
    // carry the action tags, and the key tests below rely on that order.
    EXPECT_EQ(tags(pane->wherePopupButton()), (QList<int>{400, 401, 402}));
    EXPECT_EQ(tags(pane->extensionPopupButton()), (QList<int>{700, 701}));
    EXPECT_EQ(tags(pane->openWithPopupButton()), (QList<int>{600, 601}));
    // No folder stored: a move keeps the screenshot in its own folder, and nothing is written.
    EXPECT_EQ(pane->wherePopupButton()->itemText(0), QStringLiteral("Same Folder as the Screenshot"));
    EXPECT_FALSE(storedValue(DefaultsKey::autoMoveFolder).isValid());
    // The registered extension is shown and not written.
    EXPECT_EQ(pane->extensionPopupButton()->itemText(0), QStringLiteral("jpg"));
    EXPECT_FALSE(storedValue(DefaultsKey::autoReformatExtension).isValid());

    // Storing a folder and an empty extension, then refreshing, shows the folder's last path
    // component. The empty extension is replaced by png, and that png is written to the domain.
    const QString shots = makeTempDir(QStringLiteral("Shots"));
    defaults().setObject(shots, DefaultsKey::autoMoveFolder);
    defaults().setObject(QString(), DefaultsKey::autoReformatExtension);
    pane->updateUI();
    EXPECT_EQ(pane->wherePopupButton()->itemText(0), QDir(shots).dirName());
    EXPECT_EQ(pane->extensionPopupButton()->itemText(0), QStringLiteral("png"));
    EXPECT_EQ(storedValue(DefaultsKey::autoReformatExtension), QVariant(QStringLiteral("png")));
}

// Each row traces the sheet's cleanup. " .JPG " loses its blanks and dot but keeps its case,
// giving "JPG". "tar.gz" loses its inner dot, giving "targz". "my ext" keeps its inner blank. " .
// . " leaves nothing, so OK stays disabled and the stored "tif" survives.
TEST_F(AdvancedPreferencesTest, ExtensionSheetStoresTheValidatedExtension)
{
    const struct {
        const char* typed;
        bool okEnabled;
        const char* stored;
    } cases[] = {
        {" .JPG ", true, "JPG"},
        {"tar.gz", true, "targz"},
        {"my ext", true, "my ext"},
        {" . . ", false, nullptr},
    };
    QComboBox* popup = pane->extensionPopupButton();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Resetting to "tif" on each pass means the sheet always opens with the same text. It also
        // gives the rejected row an unchanged value to check against.
        defaults().setObject(QStringLiteral("tif"), DefaultsKey::autoReformatExtension);
        popup->setFocus();
        // From item 0, Down selects the next item (tag 701), and that selection opens the
        // extension sheet.
        QTest::keyClick(popup, Qt::Key_Down);  // item 701
        QLineEdit* field = pane->extensionSheetTextField();
        ASSERT_TRUE(field);
        ASSERT_TRUE(Sheet::attachedSheet(controller->window()));
        EXPECT_EQ(field->text(), QStringLiteral("tif"));
        // Selecting all the text makes the typed characters replace "tif" instead of being added
        // to it.
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(pane->extensionSheetOKButton()->isEnabled(), c.okEnabled);
        // A disabled OK button ignores clicks, so the rejected row closes the sheet with Cancel.
        // Both buttons are looked up by object name.
        const char* button = c.okEnabled ? "extensionSheetOKButton" : "extensionSheetCancelButton";
        QTest::mouseClick(pane->extensionSheet()->findChild<QPushButton*>(button), Qt::LeftButton);
        EXPECT_FALSE(Sheet::attachedSheet(controller->window()));
        EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoReformatExtension),
                  c.stored ? QString::fromLatin1(c.stored) : QStringLiteral("tif"));
        // Whichever button is used, the pop-up returns to item 0, which now shows the stored
        // extension.
        EXPECT_EQ(popup->currentIndex(), 0);
        EXPECT_EQ(popup->itemText(0), c.stored ? QString::fromLatin1(c.stored) : QStringLiteral("tif"));
        // Lets the closed sheet finish going away before the next row opens a new one.
        QApplication::processEvents();
    }
}

TEST_F(AdvancedPreferencesTest, ItemsWithoutAnActionOnlyRefreshOrDoNothing)
{
    QComboBox* where = pane->wherePopupButton();
    where->setFocus();
    // End jumps to the last item (tag 402). That item has no action: the pop-up snaps back to item
    // 0, no sheet opens, and nothing is stored.
    QTest::keyClick(where, Qt::Key_End);  // item 402
    EXPECT_EQ(where->currentIndex(), 0);
    EXPECT_FALSE(Sheet::attachedSheet(controller->window()));
    EXPECT_FALSE(storedValue(DefaultsKey::autoMoveFolder).isValid());

    QComboBox* openWith = pane->openWithPopupButton();
    openWith->setFocus();
    const QString before = openWith->itemText(0);
    // Home lands on item 0, which is already current, so the title must not change.
    QTest::keyClick(openWith, Qt::Key_Home);  // item 600 again: nothing at all
    EXPECT_FALSE(Sheet::attachedSheet(controller->window()));
    EXPECT_EQ(openWith->itemText(0), before);
}

TEST_F(AdvancedPreferencesTest, ApplicationChooserOffersInstalledEntriesButNotTheExcludedOnes)
{
    const QString apps = applicationsFolder();
    // Four entries: a normal application with an icon, one carrying the program's own identifier,
    // one with an excluded identifier, and one marked NoDisplay.
    writeFile(apps + "/org.example.Viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nName[de]=Betrachter\nExec=true %f\nIcon=image-x-generic\n");
    writeFile(apps + "/com.obrenvale.Tallywick.desktop", "[Desktop Entry]\nType=Application\nName=Tallywick\nExec=true\n");
    writeFile(apps + "/com.apple.TextEdit.desktop", "[Desktop Entry]\nType=Application\nName=TextEdit\nExec=true\n");
    writeFile(apps + "/org.example.Hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\nExec=true\n");

    QComboBox* openWith = pane->openWithPopupButton();
    openWith->setFocus();
    QTest::keyClick(openWith, Qt::Key_Down);  // item 601
    auto* chooser = qobject_cast<ApplicationChooser*>(Sheet::attachedSheet(controller->window()));
    ASSERT_TRUE(chooser);
    QMap<QString, bool> enabled;
    for (int i = 0; i < chooser->list()->count(); ++i) {
        const QListWidgetItem* item = chooser->list()->item(i);
        // Items are keyed by the identifier in Qt::UserRole, which is the desktop file's name
        // without ".desktop".
        enabled.insert(item->data(Qt::UserRole).toString(), bool(item->flags() & Qt::ItemIsEnabled));
    }
    EXPECT_TRUE(enabled.value("org.example.Viewer"));
    // The program's own identifier is listed but disabled, so it cannot be chosen.
    EXPECT_TRUE(enabled.contains("com.obrenvale.Tallywick"));
    EXPECT_FALSE(enabled.value("com.obrenvale.Tallywick"));
    // The default of true makes this fail if the entry is missing. So the excluded identifier must
    // be listed and disabled, not left out.
    EXPECT_FALSE(enabled.value("com.apple.TextEdit", true));
    EXPECT_FALSE(enabled.contains("org.example.Hidden"));
    // selectIdentifier refuses a disabled item, while it selects an enabled one.
    EXPECT_FALSE(chooser->selectIdentifier("com.apple.TextEdit"));
    ASSERT_TRUE(chooser->selectIdentifier("org.example.Viewer"));
    // Return accepts the selection. The sheet closes, the identifier is stored, and item 0 shows
    // the entry's name.
    QTest::keyClick(chooser->list(), Qt::Key_Return);
    EXPECT_FALSE(Sheet::attachedSheet(controller->window()));
    EXPECT_EQ(defaults().stringForKey(DefaultsKey::openWithBundleIdentifier), QStringLiteral("org.example.Viewer"));
    EXPECT_EQ(openWith->itemText(0), QStringLiteral("Viewer"));
    EXPECT_EQ(openWith->currentIndex(), 0);
}

TEST_F(AdvancedPreferencesTest, FolderPanelStoresTheChosenFolder)
{
    const QString target = makeTempDir(QStringLiteral("Filed"));
    QComboBox* where = pane->wherePopupButton();
    where->setFocus();
    // From item 0, Down selects tag 401, which opens a directory-only file dialog as a sheet.
    QTest::keyClick(where, Qt::Key_Down);  // item 401
    auto* panel = qobject_cast<QFileDialog*>(Sheet::attachedSheet(controller->window()));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    // In the user's home while no folder was chosen, not in the program's working directory.
    ASSERT_NE(QDir::current().canonicalPath(), QDir::home().canonicalPath());
    EXPECT_EQ(panel->directory().canonicalPath(), QDir::home().canonicalPath());
    // Cancel changes nothing and shows item 0 again.
    panel->reject();
    QApplication::processEvents();
    EXPECT_FALSE(storedValue(DefaultsKey::autoMoveFolder).isValid());
    EXPECT_EQ(where->currentIndex(), 0);

    QTest::keyClick(where, Qt::Key_Down);
    panel = qobject_cast<QFileDialog*>(Sheet::attachedSheet(controller->window()));
    ASSERT_TRUE(panel);
    // The target folder is selected first, so that accepting the dialog reports it as the chosen
    // folder.
    panel->selectUrl(QUrl::fromLocalFile(target));
    static_cast<QDialog*>(panel)->accept();
    QApplication::processEvents();
    // Accepting stores the full path but shows only the folder's name in item 0.
    EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoMoveFolder), target);
    EXPECT_EQ(where->itemText(0), QDir(target).dirName());
    EXPECT_EQ(where->currentIndex(), 0);

    // Chosen again, the panel starts in the folder chosen before.
    QTest::keyClick(where, Qt::Key_Down);
    panel = qobject_cast<QFileDialog*>(Sheet::attachedSheet(controller->window()));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->directory().canonicalPath(), QDir(target).canonicalPath());
    panel->reject();
    QApplication::processEvents();
}

TEST_F(AdvancedPreferencesTest, AnApplicationThatIsNotInstalledIsLogged)
{
    auto log = std::make_shared<RecordingLogger>();
    Log::addLogger(log);
    const QString title = pane->openWithPopupButton()->itemText(0);
    // Runs once with Open With on and once with it off, each with an identifier that no desktop
    // entry provides.
    for (const bool openWith : {true, false}) {
        const QString identifier = openWith ? QStringLiteral("org.example.Missing") : QStringLiteral("org.example.Gone");
        log->clear();
        defaults().setBool(openWith, DefaultsKey::openWith);
        defaults().setObject(identifier, DefaultsKey::openWithBundleIdentifier);
        pane->updateUI();
        // Flushing first means every line logged during updateUI is recorded before the log is
        // searched.
        Log::flush();
        // The app-information line appears only while Open With is on, but the app-name line
        // appears in both passes.
        EXPECT_EQ(log->contains("Open With feature can not get app information for bundle identifier " + identifier), openWith)
            << openWith;
        EXPECT_TRUE(log->contains("Open With feature can not get app name for bundle identifier " + identifier)) << openWith;
        // Item 0 keeps its title and shows the generic application icon.
        EXPECT_EQ(pane->openWithPopupButton()->itemText(0), title);
    }
    Log::removeLogger(log);
}

// The pane refreshes at every settings change and every showing: a missing application is
// logged once for each value of the identifier, and again only when the value changes.
TEST_F(AdvancedPreferencesTest, AMissingApplicationIsLoggedOnceForEachIdentifier)
{
    // Makes "org.example.Viewer" installed, so the row that uses it must log nothing.
    writeFile(applicationsFolder() + "/org.example.Viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %f\n");
    defaults().setBool(true, DefaultsKey::openWith);
    auto log = std::make_shared<RecordingLogger>();
    Log::addLogger(log);
    const struct {
        const char* identifier;
        bool openWith;
        // A count of 0 means the refreshes must not log again for an identifier already reported,
        // or must not log at all for an installed application.
        int lines;  // of each kind: app information and app name
    } steps[] = {
        {"org.example.Missing", true, 1},
        {"org.example.Missing", false, 0},  // another setting changes: the same identifier
        {"org.example.Missing", true, 0},
        {"org.example.Other", true, 1},
        {"org.example.Missing", true, 1},   // changed back
        {"org.example.Viewer", true, 0},    // installed
        {"org.example.Missing", true, 1},
    };
    // Each row is logged against the row before it: only a change of identifier resets what counts
    // as already logged.
    for (const auto& step : steps) {
        log->clear();
        defaults().setBool(step.openWith, DefaultsKey::openWith);
        defaults().setObject(QString::fromLatin1(step.identifier), DefaultsKey::openWithBundleIdentifier);
        // Three refreshes per row, each after a synchronize, check that repeated refreshes with
        // the same identifier log at most once.
        for (int refresh = 0; refresh < 3; ++refresh) {
            defaults().synchronize();
            pane->updateUI();
        }
        // Also delivers any refreshes queued by the settings changes, so those are counted too.
        QApplication::processEvents();
        Log::flush();
        const QString suffix = QStringLiteral(" for bundle identifier ") + step.identifier;
        EXPECT_EQ(log->texts().filter("can not get app name" + suffix).size(), step.lines) << step.identifier;
        // The information line follows the Open With switch, so it is counted only in rows where
        // Open With is on.
        EXPECT_EQ(log->texts().filter("can not get app information" + suffix).size(), step.openWith ? step.lines : 0)
            << step.identifier;
    }
    Log::removeLogger(log);
}

TEST_F(AdvancedPreferencesTest, PreviewNamesTheNextScreenshot)
{
    constexpr qint64 Max = std::numeric_limits<qint64>::max();
    const struct {
        QString format;
        qint64 count;
        bool reformat;
        QString extension;
        QString name;
    } cases[] = {
        {"Shot:$Counter3$", 41, false, "jpg", "Shot042.png"},
        {"Shot:$Counter3$", 41, true, "jpg", "Shot042.jpg"},
        // The counter's next value wraps as the renaming does, never overflowing.
        {"Shot:$Counter3$", Max, false, "", "Shot001.png"},
        {"Shot:$Counter1$", -5, false, "", "Shot1.png"},
        {"$Dimensions1$", 0, false, "", "320x240.png"},
        {QString(), 0, false, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OVTWAdvancedPreferencesViewController::previewFileNameWithRenameFormat(c.format, c.count, c.reformat, c.extension),
                  c.name)
            << c.format.toStdString() << " " << c.count;

    // The pane's line follows the stored settings while it is shown.
    defaults().setInteger(41, DefaultsKey::autoRenameCount);
    defaults().setObject(QStringLiteral("Shot:$Counter3$"), DefaultsKey::autoRenameFormat);
    // The label puts the previewed name inside its sentence, in curly quotes.
    EXPECT_EQ(pane->previewFileNameLabel()->text(), QStringLiteral("The new file name will be similar to “Shot042.png”"));
}

// Names without blanks: the preview line once took the whole name's width, cutting off the
// pop-ups, and a switch of panes made the window as wide as the template (beyond any screen).
TEST_F(AdvancedPreferencesTest, LongTemplatesKeepThePaneAtItsWidthWithinTheScreen)
{
    QWidget* window = controller->window();
    QLabel* preview = pane->previewFileNameLabel();
    // The window's width as laid out before any long template is stored; every check compares
    // against it.
    const int designedWidth = window->width();
    const QRect screen = window->screen()->availableGeometry();
    const struct {
        const char* name;
        QString format;
        bool elided;
    } cases[] = {
        {"72 characters", QStringLiteral("Quarterly_dashboard_capture_before_the_release_review_meeting:$Counter3$"), false},
        {"5,000 characters", QString(4989, QLatin1Char('w')) + QStringLiteral(":$Counter3$"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setObject(c.format, DefaultsKey::autoRenameFormat);
        // One set of checks, run once while the pane is shown and again after it is rebuilt by a
        // switch of panes.
        auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            QApplication::processEvents();
            EXPECT_EQ(window->width(), designedWidth);
            EXPECT_LE(window->frameGeometry().width(), screen.width());
            // Each pop-up and the preview label must lie wholly inside the window's rect, so none
            // of them is pushed off the edge.
            for (QWidget* w : {static_cast<QWidget*>(pane->wherePopupButton()), static_cast<QWidget*>(pane->extensionPopupButton()),
                               static_cast<QWidget*>(pane->openWithPopupButton()), static_cast<QWidget*>(preview)})
                EXPECT_TRUE(window->rect().contains(QRect(w->mapTo(window, QPoint(0, 0)), w->size())))
                    << w->objectName().toStdString();
            // All of the preview is shown at the label's size: wrapped, or elided in the middle
            // with the whole sentence as the tool tip.
            EXPECT_LE(preview->heightForWidth(preview->width()), preview->height());
            // The label's text must match what the controller builds from the full preview name,
            // whether that text is shown wrapped or elided.
            EXPECT_EQ(preview->text(), OVTWAdvancedPreferencesViewController::labelStringWithPreviewFileName(pane->previewFileName()));
            // Hiding any previous tool tip first means the check below sees only the tip raised by
            // this event.
            QToolTip::hideText();
            // A synthetic help event at the label's center asks the label for its tool tip. Only
            // the elided case puts the whole name, ending in "001.png", into it.
            QHelpEvent tip(QEvent::ToolTip, preview->rect().center(), preview->mapToGlobal(preview->rect().center()));
            QApplication::sendEvent(preview, &tip);
            EXPECT_EQ(QToolTip::text().contains(QStringLiteral("001.png")), c.elided) << QToolTip::text().left(200).toStdString();
        };
        check("refreshed while shown");
        // Going to General and back rebuilds the Advanced pane's layout, which is when the
        // window's width is set again.
        ASSERT_TRUE(controller->selectPane(QStringLiteral("General")));
        ASSERT_TRUE(controller->selectPane(QStringLiteral("Advanced")));
        check("after a switch of panes");
    }
    QToolTip::hideText();
}

TEST_F(AdvancedPreferencesTest, CheckBoxesStoreTheActions)
{
    // Each check box's object name paired with the key it writes.
    const struct { const char* outlet; QString key; } boxes[] = {
        {"moveCheckbox", DefaultsKey::autoMove}, {"renameCheckbox", DefaultsKey::autoRename},
        {"reformatCheckbox", DefaultsKey::autoReformat}, {"presentCheckbox", DefaultsKey::showTallywickWindow},
        {"openWithCheckbox", DefaultsKey::openWith}};
    for (const auto& b : boxes) {
        auto* box = pane->view()->findChild<QAbstractButton*>(QString::fromLatin1(b.outlet));
        ASSERT_TRUE(box) << b.outlet;
        const bool before = defaults().boolForKey(b.key);
        // On the box itself: a check box takes clicks on its indicator and title only.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        // The stored value must become the opposite of the value read before the click.
        EXPECT_EQ(storedValue(b.key), QVariant(!before)) << b.outlet;
    }
}

}  // namespace
