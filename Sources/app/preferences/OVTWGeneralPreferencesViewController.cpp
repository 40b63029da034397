/*
 * Builds the General preferences pane: it localizes the labels, binds six checkboxes to stored
 * settings, and runs the favourite-folders table over a bookmark list kept in user defaults. The
 * list object m_bookmarks is shared by the table model, the Add and Remove actions and the
 * defaults observer. Each action changes the list first and then reloads the model, so the table
 * follows the list. An observer added in the constructor and removed in the destructor reloads the
 * table when the stored list changes elsewhere. selectRows and the Remove action do nothing until
 * viewDidLoad has found the table.
 */
#include "app/preferences/OVTWGeneralPreferencesViewController.h"

#include "platform/gui/SettingsBinding.h"
#include "app/preferences/FavoriteFoldersTableModel.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "platform/gui/Sheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QLabel>
#include <QLayout>
#include <QStyle>

OVTWGeneralPreferencesViewController::OVTWGeneralPreferencesViewController(QObject* parent)
    : PreferencesPane(QStringLiteral("OVTWGeneralPreferencesViewController"), parent),
      m_bookmarks(FavoriteFolderBookmarksKey)
{
    // The model is given the pane's bookmark list, and the pane reloads the model after every
    // change it makes to that list.
    m_model = new FavoriteFoldersTableModel(m_bookmarks, this);
    // A drop reports its first row and a row count, and selectRows turns them into the table's
    // selection.
    connect(m_model, &FavoriteFoldersTableModel::dropSelected, this, &OVTWGeneralPreferencesViewController::selectRows);
    // The observer and the call it queues can outlive the pane, so they hold a guarded pointer
    // that reads null once the pane is destroyed.
    QPointer<OVTWGeneralPreferencesViewController> self(this);
    // The returned id is kept so the destructor can remove this exact observer.
    m_bookmarksObserver = UserDefaults::standardUserDefaults().addObserver(
        FavoriteFolderBookmarksKey, [self](const QString&, const QVariant&, const QVariant&) {
            // Observers run on the thread that changed the value; the table lives on the main thread.
            QMetaObject::invokeMethod(
                self.data(), [self] { if (self) self->reloadFavoriteFolders(); }, Qt::AutoConnection);
        });
}

OVTWGeneralPreferencesViewController::~OVTWGeneralPreferencesViewController()
{
    // After this, no later change calls in; a call already queued still checks the guarded pointer
    // before it reloads.
    UserDefaults::standardUserDefaults().removeObserver(m_bookmarksObserver);
}

void OVTWGeneralPreferencesViewController::reloadFavoriteFolders()
{
    // The pane's own writes leave the stored list as it holds it: nothing to do then.
    if (m_bookmarks.reloadIfChanged())
        m_model->reload();
}

QString OVTWGeneralPreferencesViewController::toolbarItemLabel() const
{
    return OVLocalizedString(QStringLiteral("General"));
}

QIcon OVTWGeneralPreferencesViewController::toolbarItemImage() const
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("preferences-system"));
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_ComputerIcon) : icon;
}

// Returns false when any checkbox, the table or either button is missing from the interface; the
// four labels are optional and are skipped when absent.
bool OVTWGeneralPreferencesViewController::viewDidLoad(Error*)
{
    static const std::pair<const char*, const char*> labels[] = {
        {"appLabel", "Tallywick:"},
        {"agentLabel", "Tallywick Agent:"},
        {"favoritesLabel", "Favorite Folders:"},
        {"infoLabel",
         "It is recommended that you allow the agent to start at login so screenshots can be renamed anytime you "
         "take them.  It is also recommended that you let the agent continue running even after Tallywick quits.  "
         "You can quit the agent from its menu bar icon."},
    };
    for (const auto& [name, english] : labels)
        if (QLabel* label = outlet<QLabel>(name))
            label->setText(OVLocalizedString(QString::fromUtf8(english)));

    // Each entry ties an outlet name to an English title, which is localized, and to the defaults
    // key the box is bound to.
    static const struct {
        const char* outlet;
        const char* title;
        const QString& key;
    } boxes[] = {
        {"lastCheckbox", "Use the last settings for screenshots", DefaultsKey::useLastDirectoryAndExtensionValues},
        {"quitCheckbox", "Quit app after last window closes", DefaultsKey::quitAppAfterLastWindowClosed},
        {"hideCheckbox", "Hide file extension of screenshots", DefaultsKey::hideExtension},
        {"showCheckbox", "Show Tallywick icon in the menu bar", DefaultsKey::showMenuIcon},
        {"startCheckbox", "Start monitoring for screenshots at login", DefaultsKey::startAtLogIn},
        {"allowCheckbox", "Allow agent to run after Tallywick has been quit", DefaultsKey::allowAgentToRunInBackground},
    };
    for (const auto& box : boxes) {
        QAbstractButton* button = outlet<QAbstractButton>(box.outlet);
        if (!button)
            return false;
        button->setText(OVLocalizedString(QString::fromUtf8(box.title)));
        SettingsBinding::bindCheckBox(button, UserDefaults::standardUserDefaults(), box.key);
    }

    m_table = outlet<QTableView>("favoriteFoldersTable");
    m_addButton = outlet<QPushButton>("addButton");
    m_removeButton = outlet<QPushButton>("removeButton");
    if (!m_table || !m_addButton || !m_removeButton)
        return false;
    m_table->setModel(m_model);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    // Drops insert rows instead of overwriting them, and copy by default; both the view and its
    // viewport accept drops so that a drop reaches the model.
    m_table->setDragDropMode(QAbstractItemView::DragDrop);
    m_table->setDragDropOverwriteMode(false);
    m_table->setDropIndicatorShown(true);
    m_table->setAcceptDrops(true);
    m_table->viewport()->setAcceptDrops(true);
    m_table->setDefaultDropAction(Qt::CopyAction);
    // Remove starts off and then follows the selection; a model reset re-reads the selection too,
    // because a reload changes the rows under it.
    m_removeButton->setEnabled(false);
    m_addButton->setAccessibleName(OVLocalizedString(QStringLiteral("Add")));
    m_removeButton->setAccessibleName(OVLocalizedString(QStringLiteral("Remove")));
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        m_removeButton->setEnabled(m_table->selectionModel()->hasSelection());
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_removeButton->setEnabled(m_table->selectionModel()->hasSelection());
    });
    connect(m_addButton, &QPushButton::clicked, this, [this] { addFavoriteFolderAction(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { removeFavoriteFolderAction(); });

    // Laying out now gives the view its sizes before the window first measures it.
    if (QLayout* layout = view()->layout())
        layout->activate();
    return true;
}

// Clears the selection, then selects count whole rows from first and scrolls to the first of them;
// a count of zero or less leaves nothing selected. For example, first 2 and count 3 select rows 2
// to 4.
void OVTWGeneralPreferencesViewController::selectRows(int first, int count)
{
    if (!m_table)
        return;
    QItemSelectionModel* selection = m_table->selectionModel();
    selection->clearSelection();
    if (count <= 0)
        return;
    const QItemSelection rows(m_model->index(first, 0), m_model->index(first + count - 1, 0));
    selection->select(rows, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_table->scrollTo(m_model->index(first, 0));
}

// Opens a folder-only panel as a sheet on the pane's window; on acceptance the first chosen URL is
// added. If nothing was chosen, value(0) gives an empty URL, which addFavoriteFolder rejects as
// not a local file.
void OVTWGeneralPreferencesViewController::addFavoriteFolderAction()
{
    QWidget* window = view() ? view()->window() : nullptr;
    auto* panel = new QFileDialog(window);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // Not the program's working directory, which means nothing to the user.
    panel->setDirectory(QDir::homePath());
    QPointer<OVTWGeneralPreferencesViewController> self(this);
    Sheet::begin(window, panel, [self, panel](int result) {
        if (self && result == QDialog::Accepted)
            self->addFavoriteFolder(panel->selectedUrls().value(0));
    });
}

// Ignores anything that is not a local file and any folder already in the list. The new folder
// goes before the topmost selected row, or at the end when nothing is selected, and it is then
// selected. For example, with 5 folders and rows 3 and 1 selected, it lands at row 1 and the old
// row 1 moves to row 2.
void OVTWGeneralPreferencesViewController::addFavoriteFolder(const QUrl& url)
{
    if (!url.isLocalFile() || m_bookmarks.containsURL(url))
        return;
    int row = int(m_bookmarks.count());
    if (m_table && m_table->selectionModel()->hasSelection()) {
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        row = rows.isEmpty() ? row : std::min_element(rows.cbegin(), rows.cend(), [](auto& a, auto& b) {
                                         return a.row() < b.row();
                                     })->row();
    }
    m_bookmarks.insertURL(url, row);
    m_model->reload();
    selectRows(row, 1);
}

// Collects the selected rows into a set, so each index counts once, and removes them in one call;
// the reload then resets the model, and the reset handler updates Remove.
void OVTWGeneralPreferencesViewController::removeFavoriteFolderAction()
{
    if (!m_table || !m_table->selectionModel()->hasSelection())
        return;
    QSet<qsizetype> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.insert(index.row());
    m_bookmarks.removeBookmarkItemsAtIndexes(rows);
    m_model->reload();
}
