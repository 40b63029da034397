/*
 * Builds the menu bar's four top-level menus and their fixed items, and tags each one so the
 * delegate can find them later and place its own items around them. When the shared menu bar
 * already has menus, build() returns at once, so a second call changes nothing.
 */
#include "app/AppMainMenu.h"

#include "platform/apps/Bundle.h"
#include "platform/gui/MainMenu.h"

#include <QMenu>

namespace AppMainMenu {

void build()
{
    MainMenu& menu = MainMenu::shared();
    if (!menu.menus().isEmpty())
        return;
    // The application menu gets only Quit here. The delegate inserts its own items above Quit.
    QMenu* app = menu.addMenu(QStringLiteral("Tallywick"), ApplicationMenuTag);
    menu.addItem(app, OVLocalizedString(QStringLiteral("Quit Tallywick")), QStringLiteral("terminate:"),
                 QKeySequence(Qt::CTRL | Qt::Key_Q), QuitItemTag);
    QMenu* file = menu.addMenu(OVLocalizedString(QStringLiteral("File")), FileMenuTag);
    menu.addItem(file, OVLocalizedString(QStringLiteral("Close")), QStringLiteral("performClose:"),
                 QKeySequence(Qt::CTRL | Qt::Key_W), CloseItemTag);
    // Answered by the active renaming window; disabled while none is active.
    menu.addSeparator(file);
    menu.addItem(file, OVLocalizedString(QStringLiteral("Print…")), QStringLiteral("printDocument:"),
                 QKeySequence(Qt::CTRL | Qt::Key_P), PrintItemTag);
    QMenu* window = menu.addMenu(OVLocalizedString(QStringLiteral("Window")), WindowMenuTag);
    menu.addItem(window, OVLocalizedString(QStringLiteral("Minimize")), QStringLiteral("performMiniaturize:"),
                 QKeySequence(Qt::CTRL | Qt::Key_M), MinimizeItemTag);
    // The Help menu is left empty here; its items are added by the delegate.
    menu.addMenu(OVLocalizedString(QStringLiteral("Help")), HelpMenuTag);
}

} // namespace AppMainMenu
