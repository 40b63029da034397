/*
 * Starts the agent as a windowless Qt application with log context 0. It builds the delegate with
 * a factory for a MenuStatusItem status menu, runs the event loop and flushes the log before
 * returning the loop's exit code.
 */
#include "agent/AgentAppDelegate.h"
#include "agent/gui/MenuStatusItem.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Application.h"
#include "platform/base/Log.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // a background program: no windows
    Log::setContext(0);
    AgentAppDelegate::initialize();
    AgentAppDelegate delegate;
    delegate.setStatusMenuFactory([](MenuStatusItemDelegate* menuDelegate) -> std::unique_ptr<AgentStatusMenu> {
        return std::make_unique<MenuStatusItem>(menuDelegate);
    });
    Application app(TallywickAgentBundleIdentifier, &delegate);
    const int code = app.run();
    Log::flush();
    return code;
}
