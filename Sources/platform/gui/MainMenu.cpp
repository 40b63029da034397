/*
 * Keeps the shared top-level menus as guarded pointers, marks each item with two dynamic
 * properties (action name and tag), and re-emits each menu's aboutToShow and each item's triggered
 * as its own signals for MenuActionRouter. Lookups walk the menus depth first through those
 * properties. Each window's bar gets the same QMenu objects, not copies.
 */
#include "platform/gui/MainMenu.h"

#include "platform/gui/MenuActionRouter.h"

#include <QAction>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {
const char* const ActionProperty = "ovAction";
const char* const TagProperty = "ovTag";

// Depth first in menu order: an item is matched before the items of its own submenu. For File
// [Open, Recent [A, B], Close] the order is Open, Recent, A, B, Close.
QAction* findIn(const QMenu* menu, const std::function<bool(const QAction*)>& match)
{
    for (QAction* item : menu->actions()) {
        if (match(item))
            return item;
        if (QMenu* sub = item->menu())
            if (QAction* found = findIn(sub, match))
                return found;
    }
    return nullptr;
}
} // namespace

MainMenu& MainMenu::shared()
{
    // Made on first use, after the QApplication; lives until the program ends.
    static MainMenu* menu = new MainMenu;
    return *menu;
}

void MainMenu::watch(QMenu* menu)
{
    // The connection's context is this object, so it ends when either the menu or the main menu is
    // destroyed.
    connect(menu, &QMenu::aboutToShow, this, [this, m = QPointer<QMenu>(menu)] {
        if (m)
            emit menuAboutToShow(m);
    });
}

void MainMenu::watch(QAction* item)
{
    connect(item, &QAction::triggered, this, [this, i = QPointer<QAction>(item)] {
        if (i)
            emit itemTriggered(i);
    });
}

QMenu* MainMenu::addMenu(const QString& title, int tag)
{
    MenuActionRouter::shared(); // items are routed from the first one on
    // The menu has no parent and m_menus only watches it; it lives until clear() deletes it, as
    // adding it to a bar does not make the bar its owner.
    auto* menu = new QMenu(title);
    setTag(menu->menuAction(), tag);
    watch(menu);
    m_menus.append(menu);
    return menu;
}

QAction* MainMenu::addItem(QMenu* menu, const QString& title, const QString& action, const QKeySequence& shortcut, int tag)
{
    QAction* item = menu->addAction(title);
    setActionName(item, action);
    setTag(item, tag);
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    watch(item);
    return item;
}

QMenu* MainMenu::addSubmenu(QMenu* menu, const QString& title, int tag)
{
    QMenu* sub = menu->addMenu(title);
    setTag(sub->menuAction(), tag);
    watch(sub);
    return sub;
}

void MainMenu::addSeparator(QMenu* menu)
{
    menu->addSeparator();
}

QList<QMenu*> MainMenu::menus() const
{
    QList<QMenu*> out;
    for (const QPointer<QMenu>& m : m_menus)
        if (m)
            out << m.data();
    return out;
}

QAction* MainMenu::itemWithTag(int tag) const
{
    // Untagged items read as 0, so tag 0 would match the first untagged item; it finds nothing
    // instead.
    if (tag == 0)
        return nullptr;
    // The top-level menus' own items come first, so a top-level tag wins over the same tag
    // anywhere inside; findIn then checks only the items within each menu.
    for (QMenu* m : menus())
        if (MainMenu::tag(m->menuAction()) == tag)
            return m->menuAction();
    for (QMenu* m : menus())
        if (QAction* found = findIn(m, [tag](const QAction* a) { return MainMenu::tag(a) == tag; }))
            return found;
    return nullptr;
}

QAction* MainMenu::itemWithAction(const QString& action) const
{
    // An empty name matches the first item without an action name, such as a submenu's item or a
    // separator.
    for (QMenu* m : menus())
        if (QAction* found = findIn(m, [&](const QAction* a) { return actionName(a) == action; }))
            return found;
    return nullptr;
}

QString MainMenu::actionName(const QAction* item)
{
    return item ? item->property(ActionProperty).toString() : QString();
}

void MainMenu::setActionName(QAction* item, const QString& action)
{
    item->setProperty(ActionProperty, action);
}

int MainMenu::tag(const QAction* item)
{
    return item ? item->property(TagProperty).toInt() : 0;
}

void MainMenu::setTag(QAction* item, int tag)
{
    item->setProperty(TagProperty, tag);
}

QMenuBar* MainMenu::installMenuBar(QWidget* window)
{
    if (!window || menus().isEmpty())
        return nullptr;
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main && !window->layout())
        return nullptr;
    auto* bar = new QMenuBar(window);
    for (QMenu* m : menus())
        bar->addMenu(m);
    if (main)
        main->setMenuBar(bar);
    else
        window->layout()->setMenuBar(bar);
    return bar;
}

void MainMenu::clear()
{
    // Menus already deleted elsewhere read as null here, and deleting null does nothing.
    for (const QPointer<QMenu>& m : std::as_const(m_menus))
        delete m.data();
    m_menus.clear();
}
