#pragma once

#include <QString>
#include <optional>

class QAction;

// Something that answers menu commands by action name (a selector-like text such as
// "terminate:"): the active window's controller, then the application's delegate.
class MenuResponder {
public:
    virtual ~MenuResponder() = default;
    // True when the responder performed the action; false passes it on.
    virtual bool performAction(const QString& action, QAction* sender) = 0;
    // Whether the item is enabled; nullopt when the responder does not answer for its action.
    virtual std::optional<bool> validateMenuItem(QAction* item) = 0;
};
