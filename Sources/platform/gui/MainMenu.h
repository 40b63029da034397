#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The application's one main menu. Every top-level window that shows it gets a menu bar of
// its own holding the same menus and items, so a change (title, hidden, disabled) shows in
// every window at once. Items carry an action name, routed by MenuActionRouter when chosen,
// and an optional tag by which code finds them again.
class MainMenu : public QObject {
    Q_OBJECT
public:
    static MainMenu& shared();

    // A top-level menu, appended after the others.
    QMenu* addMenu(const QString& title, int tag = 0);
    // An item at the end of `menu`; `action` is the name the router sends.
    QAction* addItem(QMenu* menu, const QString& title, const QString& action,
                     const QKeySequence& shortcut = {}, int tag = 0);
    // A submenu item: an item whose own menu holds further items.
    QMenu* addSubmenu(QMenu* menu, const QString& title, int tag = 0);
    void addSeparator(QMenu* menu);

    // The top-level menus, first to last.
    QList<QMenu*> menus() const;
    // The first item with that tag (top-level items, then every submenu, depth first).
    QAction* itemWithTag(int tag) const;
    QAction* itemWithAction(const QString& action) const;

    static QString actionName(const QAction* item);
    static void setActionName(QAction* item, const QString& action);
    static int tag(const QAction* item);
    static void setTag(QAction* item, int tag);

    // Gives `window` a menu bar of the shared menus (through its layout, or its QMainWindow
    // bar). Nothing when the main menu is empty or the window has no place for a bar.
    QMenuBar* installMenuBar(QWidget* window);

    // Removes every menu (tests).
    void clear();

signals:
    // An item was chosen: the router sends its action.
    void itemTriggered(QAction* item);
    // A menu is about to open: its items are validated first.
    void menuAboutToShow(QMenu* menu);

private:
    MainMenu() = default;
    void watch(QMenu* menu);
    void watch(QAction* item);

    QList<QPointer<QMenu>> m_menus;
};
