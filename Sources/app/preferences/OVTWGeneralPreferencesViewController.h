#pragma once

#include "app/bookmarks/UserDefaultBookmarks.h"
#include "platform/gui/PreferencesPane.h"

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

private:
    void selectRows(int first, int count);

    // Read once, when the pane is made; its changes are written back.
    UserDefaultBookmarks m_bookmarks;
    FavoriteFoldersTableModel* m_model = nullptr;
    QPointer<QTableView> m_table;
    QPointer<QPushButton> m_addButton;
    QPointer<QPushButton> m_removeButton;
};
