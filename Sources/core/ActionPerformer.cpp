/*
 * Keeps a process-wide table from action names to callbacks behind one mutex. Registration,
 * removal and lookup lock it, and tryToPerform copies the callback out before running it.
 */
#include "core/ActionPerformer.h"

#include <QMap>
#include <mutex>

namespace {

std::mutex g_actionsMutex;

QMap<QString, ActionPerformer::Action>& actions()
{
    // A function-local static, built on first use.
    static QMap<QString, ActionPerformer::Action> table;
    return table;
}

} // namespace

void ActionPerformer::registerAction(const QString& name, Action action)
{
    std::lock_guard lock(g_actionsMutex);
    if (action)
        actions().insert(name, std::move(action));
    else
        actions().remove(name);
}

void ActionPerformer::removeAllActions()
{
    std::lock_guard lock(g_actionsMutex);
    actions().clear();
}

bool ActionPerformer::respondsToAction(const QString& name)
{
    std::lock_guard lock(g_actionsMutex);
    return actions().contains(name);
}

bool ActionPerformer::tryToPerform(const QString& name, QObject* sender)
{
    Action action;
    {
        std::lock_guard lock(g_actionsMutex);
        // Copied under the lock, so the callback stays alive even if it is removed while it runs.
        // A missing name gives an empty function.
        action = actions().value(name);
    }
    // Run outside the lock: an action may register or perform others.
    if (!action)
        return false;
    action(sender);
    return true;
}
