#pragma once

#include "app/bookmarks/UserDefaultBookmarks.h"
#include "platform/gui/PreferencesPane.h"
#include "platform/settings/UserDefaults.h"

#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <memory>





class FavoriteFoldersTableModel;

// The General pane: six options of the application and the agent, and the favourite folders.
class OVTWGeneralPreferencesViewController : public PreferencesPane {
    Q_OBJECT
public:
    explicit OVTWGeneralPreferencesViewController(QObject* parent = nullptr);
    ~OVTWGeneralPreferencesViewController() override;

    QString paneIdentifier() const override { return QStringLiteral("General"); }
    QString toolbarItemLabel() const override;
    QIcon toolbarItemImage() const override;

    UserDefaultBookmarks& bookmarks() { return m_bookmarks; }
    FavoriteFoldersTableModel* favoritesModel() const { return m_model; }
    QTableView* favoriteFoldersTable() const { return m_table; }
    QPushButton* removeButton() const { return m_removeButton; }

    void addFavoriteFolderAction();
    void removeFavoriteFolderAction();
    // The Add button's folder, chosen in its panel (also the tests' way in).
    void addFavoriteFolder(const QUrl& url);

protected:
    bool viewDidLoad(Error* error) override;

    // The stored list changed (a reset, another program, a hand-edited file): the table shows
    // it, and the next change is made to it.
    void reloadFavoriteFolders();

private:
    void selectRows(int first, int count);

    // Read when the pane is made and again whenever the stored list changes; its changes are
    // written back.
    UserDefaultBookmarks m_bookmarks;
    UserDefaults::ObserverId m_bookmarksObserver = 0;
    FavoriteFoldersTableModel* m_model = nullptr;
    QPointer<QTableView> m_table;
    QPointer<QPushButton> m_addButton;
    QPointer<QPushButton> m_removeButton;
};
