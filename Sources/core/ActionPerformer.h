#pragma once

#include <QString>
#include <functional>

class QObject;

// Actions of the running program's application delegate, performed by name (the shared
// application's try-to-perform). The programs register their delegate's actions at start-up,
// so core code can ask for one without knowing either program's classes.
class ActionPerformer {
public:
    using Action = std::function<void(QObject* sender)>;

    // Registers (or, with an empty action, removes) the action of that name, e.g.
    // "checkForUpdatesAction:".
    static void registerAction(const QString& name, Action action);
    static void removeAllActions();
    static bool respondsToAction(const QString& name);

    // Runs the action on the calling thread; false when no action has that name.
    static bool tryToPerform(const QString& name, QObject* sender = nullptr);
};
