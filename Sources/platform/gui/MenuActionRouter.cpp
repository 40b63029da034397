/*
 * Joins the shared main menu when first made: a menu about to open has all its items validated, a
 * triggered item is validated again before its action is sent, and each focus change revalidates
 * the whole main menu. Sending and validating both ask the active window's controller and then the
 * application responder; sending stops at the first that performs the action, validation at the
 * first that gives any answer.
 */
#include "platform/gui/MenuActionRouter.h"

#include "platform/base/Log.h"
#include "platform/gui/MainMenu.h"
#include "platform/gui/MenuResponder.h"
#include "platform/gui/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

MenuActionRouter& MenuActionRouter::shared()
{
    // Never deleted; making it also makes the MainMenu whose signals it joins.
    static MenuActionRouter* router = new MenuActionRouter;
    return *router;
}

MenuActionRouter::MenuActionRouter()
{
    MainMenu& menu = MainMenu::shared();
    connect(&menu, &MainMenu::menuAboutToShow, this, &MenuActionRouter::validateMenu);
    connect(&menu, &MainMenu::itemTriggered, this, [this](QAction* item) {
        // A key equivalent can reach an item that was valid when last looked at: ask again.
        if (validateMenuItem(item))
            sendAction(MainMenu::actionName(item), item);
    });
    // focusChanged exists only on QApplication; under a plain QCoreApplication items are validated
    // only when a menu opens or update() is called.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this] { update(); });
}

bool MenuActionRouter::sendAction(const QString& action, QAction* sender)
{
    if (action.isEmpty())
        return false;
    if (WindowController* controller = WindowController::activeController())
        if (controller->performAction(action, sender))
            return true;
    if (m_applicationResponder && m_applicationResponder->performAction(action, sender))
        return true;
    OVLogDebug("Nobody performs the menu action %@.", action);
    return false;
}

bool MenuActionRouter::validateMenuItem(QAction* item)
{
    if (!item)
        return false;
    const QString action = MainMenu::actionName(item);
    if (action.isEmpty())
        return item->isEnabled(); // a submenu's own item or a separator
    std::optional<bool> enabled;
    if (WindowController* controller = WindowController::activeController())
        enabled = controller->validateMenuItem(item);
    // A controller's false stops here and disables the item; only nullopt passes on to the
    // application responder.
    if (!enabled && m_applicationResponder)
        enabled = m_applicationResponder->validateMenuItem(item);
    // When nobody answers, the item is disabled.
    const bool on = enabled.value_or(false);
    if (item->isEnabled() != on)
        item->setEnabled(on);
    return on;
}

void MenuActionRouter::validateMenu(QMenu* menu)
{
    if (!menu)
        return;
    for (QAction* item : menu->actions()) {
        if (item->isSeparator())
            continue;
        // A submenu's own item keeps its state; only the items inside it are validated.
        if (QMenu* sub = item->menu())
            validateMenu(sub);
        else
            validateMenuItem(item);
    }
}

void MenuActionRouter::update()
{
    for (QMenu* menu : MainMenu::shared().menus())
        validateMenu(menu);
}
