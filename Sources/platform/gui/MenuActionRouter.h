#pragma once

#include <QObject>
#include <QString>

class MenuResponder;
class QAction;
class QMenu;

// Sends the main menu's commands along the responder chain: the active window's controller
// first, then the application's delegate. Items are validated the same way before a menu
// opens, when the active window changes and whenever update() is called after a change;
// an item nobody answers for is disabled, like an item without a target.
class MenuActionRouter : public QObject {
    Q_OBJECT
public:
    // Made on first use (after the QApplication); it follows the shared main menu.
    static MenuActionRouter& shared();

    void setApplicationResponder(MenuResponder* responder) { m_applicationResponder = responder; }
    MenuResponder* applicationResponder() const { return m_applicationResponder; }

    // Sends `action`: true when a responder performed it. `sender` may be null.
    bool sendAction(const QString& action, QAction* sender = nullptr);
    // The item's state by the chain's answer (also applied to the item).
    bool validateMenuItem(QAction* item);
    void validateMenu(QMenu* menu);
    // Every item of the main menu.
    void update();

private:
    MenuActionRouter();
    MenuResponder* m_applicationResponder = nullptr;
};
