// The Where menu of the renaming window: the destination folder, "Other…", "Default", the
// favourite folders and the well-known folders reached by key.
#include "app/bookmarks/UserDefaultBookmarks.h"
#include "app/renaming/OVTWTallywickWindowController.h"
#include "app/renaming/PathNames.h"
#include "app/views/IndentedMenuStyle.h"
#include "app/views/OVTWScreenshotImageView.h"
#include "app/views/OVTWWherePopUpButton.h"
#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "platform/files/StandardFolders.h"
#include "platform/gui/MainMenu.h"
#include "platform/gui/Sheet.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QAction>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>

namespace {

// The tag is what whereAction() reads to tell the items apart. Every item gets the same action
// name, so any choice reaches the same handler.
QAction* addWhereItem(QMenu* menu, const QString& title, int tag)
{
    QAction* item = menu->addAction(title);
    OVTWWherePopUpButton::setTag(item, tag);
    MainMenu::setActionName(item, QStringLiteral("whereAction:"));
    return item;
}

} // namespace

// The menu's order matters: the destination item sits at index 0, and whereAction() and the folder
// panel reselect index 0. After it come Other…, Default on Ctrl+0, and the favourite folders. Each
// favourite's tag minus FirstFavoriteTag indexes m_favoriteFolderURLs, which this call reloads
// from the bookmarks.
void OVTWTallywickWindowController::setupWhereMenu()
{
    auto* menu = new QMenu;
    m_favoriteFolderURLs = UserDefaultBookmarks(FavoriteFolderBookmarksKey).URLs();

    QAction* destination = addWhereItem(menu, QString(), DestinationTag);
    // The destination item's data is the chosen folder and starts as the screenshot's own folder;
    // destinationFolderURL() reads it back.
    destination->setData(QUrl::fromLocalFile(PathNames::deletingLastPathComponent(currentPath())));
    refreshWhereItem(destination);

    menu->addSeparator();
    addWhereItem(menu, OVLocalizedString(QStringLiteral("Other…")), OtherTag);
    QAction* standard = addWhereItem(menu, OVLocalizedString(QStringLiteral("Default")), DefaultTag);
    standard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));

    if (!m_favoriteFolderURLs.isEmpty()) {
        menu->addSeparator();
        for (int i = 0; i < m_favoriteFolderURLs.size(); ++i) {
            QAction* favorite = addWhereItem(menu, QString(), FirstFavoriteTag + i);
            // Only the first nine favourites get keys: i = 0 gives Ctrl+1 and i = 8 gives Ctrl+9,
            // while i = 9 and later get none.
            if (i + 1 <= 9)
                favorite->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + i + 1)));
            favorite->setData(m_favoriteFolderURLs.at(i));
            IndentedMenuStyle::setIndentationLevel(favorite, 1);
            refreshWhereItem(favorite);
        }
    }
    // The items' keys work wherever the focus is in the window: an item's shortcut reaches the
    // window through the pop-up that holds its menu, and choosing it by key is a click in the
    // menu. A second shortcut for the same key would make both ambiguous.
    m_wherePopupButton->setItemsMenu(menu);
}

// A local file URL gives the item its folder's display name and a 16×16 icon. Any other URL blanks
// both. One icon provider serves all calls.
void OVTWTallywickWindowController::refreshWhereItem(QAction* item) const
{
    const QUrl url = item->data().toUrl();
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        OVTWWherePopUpButton::setItemTitle(item, StandardFolders::displayNameAtPath(path));
        // Static, so the provider is made once and kept for every later refresh.
        static QFileIconProvider icons;
        item->setIcon(QIcon(icons.icon(QFileInfo(path)).pixmap(16, 16)));
    } else {
        OVTWWherePopUpButton::setItemTitle(item, QString());
        item->setIcon(QIcon());
    }
}

// Non-local URLs and a missing destination item are ignored, so the destination item only ever
// holds a local folder URL.
void OVTWTallywickWindowController::setWhereFolderURL(const QUrl& folderURL)
{
    QAction* destination = m_wherePopupButton ? m_wherePopupButton->itemWithTag(DestinationTag) : nullptr;
    if (!destination || !folderURL.isLocalFile())
        return;
    destination->setData(folderURL);
    refreshWhereItem(destination);
}

QUrl OVTWTallywickWindowController::destinationFolderURL() const
{
    QAction* destination = m_wherePopupButton ? m_wherePopupButton->itemWithTag(DestinationTag) : nullptr;
    // Without the pop-up or its destination item this is an empty URL.
    return destination ? destination->data().toUrl() : QUrl();
}

// Default, Other… and the favourites act as commands, not states. After one is handled, index 0 is
// selected again so the pop-up shows the destination. A favourite tag past the end of the list
// does nothing but update the UI.
void OVTWTallywickWindowController::whereAction()
{
    const int tag = OVTWWherePopUpButton::tag(m_wherePopupButton->selectedItem());
    if (tag == DefaultTag) {
        setWhereFolderURL(QUrl::fromLocalFile(PathNames::deletingLastPathComponent(currentPath())));
        m_wherePopupButton->selectItemAtIndex(0);
    } else if (tag == OtherTag) {
        showFolderPanel();
    } else if (tag >= FirstFavoriteTag && tag - FirstFavoriteTag < m_favoriteFolderURLs.size()) {
        setWhereFolderURL(m_favoriteFolderURLs.at(tag - FirstFavoriteTag));
        m_wherePopupButton->selectItemAtIndex(0);
    }
    updateUI();
}

// The panel opens at the current destination. Only the first selected URL is taken, and only when
// it is local.
void OVTWTallywickWindowController::showFolderPanel()
{
    QWidget* window = m_wherePopupButton->window();
    auto* panel = new QFileDialog(window);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setOption(QFileDialog::DontResolveSymlinks, false);
    panel->setOption(QFileDialog::ReadOnly, false);  // folders can be made in it
    panel->setDirectory(destinationFolderURL().toLocalFile());
    panel->setObjectName(QStringLiteral("whereFolderPanel"));
    const bool begun = Sheet::begin(window, panel, [this, panel](int result) {
        if (result == QDialog::Accepted) {
            const QList<QUrl> urls = panel->selectedUrls();
            if (!urls.isEmpty() && urls.constFirst().isLocalFile())
                setWhereFolderURL(urls.constFirst());
        }
        // Whether the panel was accepted or cancelled, the pop-up returns to the destination item.
        m_wherePopupButton->selectItemAtIndex(0);
        updateUI();
    });
    // If the sheet does not begin, the pop-up is put back at once so "Other…" does not stay
    // selected.
    if (!begun)
        m_wherePopupButton->selectItemAtIndex(0);
}

// The int is converted to a StandardFolder. When the lookup fails, the failure is logged per
// folder and the destination stays as it was.
void OVTWTallywickWindowController::switchLocationToStandardFolder(int which)
{
    const auto folder = StandardFolder(which);
    Error error;
    const QString path = StandardFolders::path(folder, &error);
    if (path.isEmpty()) {
        switch (folder) {
        case StandardFolder::Desktop:
            OVLogError("Could not find Desktop directory: %@", error);
            break;
        case StandardFolder::Documents:
            OVLogError("Could not find Documents directory: %@", error);
            break;
        case StandardFolder::Downloads:
            OVLogError("Could not find Downloads directory: %@", error);
            break;
        case StandardFolder::Applications:
            OVLogError("Could not find Applications directory: %@", error);
            break;
        }
        return;
    }
    setWhereFolderURL(QUrl::fromLocalFile(path));
    updateUI();
}

void OVTWTallywickWindowController::switchLocationToComputer()
{
    // The root and home paths are used as given, without a lookup that could fail.
    setWhereFolderURL(QUrl::fromLocalFile(StandardFolders::rootDirectory()));
    updateUI();
}

void OVTWTallywickWindowController::switchLocationToHome()
{
    setWhereFolderURL(QUrl::fromLocalFile(StandardFolders::homeDirectory()));
    updateUI();
}

void OVTWTallywickWindowController::switchLocationToDesktop()
{
    switchLocationToStandardFolder(int(StandardFolder::Desktop));
}

void OVTWTallywickWindowController::switchLocationToApplications()
{
    switchLocationToStandardFolder(int(StandardFolder::Applications));
}

void OVTWTallywickWindowController::switchLocationToDocuments()
{
    switchLocationToStandardFolder(int(StandardFolder::Documents));
}

void OVTWTallywickWindowController::switchLocationToDownloads()
{
    switchLocationToStandardFolder(int(StandardFolder::Downloads));
}

void OVTWTallywickWindowController::switchLocationToUtilities()
{
    // "Utilities" inside the Applications folder: the same lookup, the same failure here.
    Error error;
    const QString applications = StandardFolders::path(StandardFolder::Applications, &error);
    if (applications.isEmpty()) {
        OVLogError("Could not find Applications directory: %@", error);
        return;
    }
    // The "Utilities" path is set without checking that it exists; if it is missing,
    // destinationFolderPathForRename() creates it at rename time.
    setWhereFolderURL(QUrl::fromLocalFile(PathNames::appendingPathComponent(applications, QStringLiteral("Utilities"))));
    updateUI();
}
