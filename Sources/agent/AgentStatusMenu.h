#pragma once

#include <functional>
#include <memory>

class MenuStatusItemDelegate;

// The agent's status-bar menu as the application delegate sees it. The menu itself is GUI
// code (agent/gui/MenuStatusItem); the program's main() installs the factory that makes it,
// so the agent's other code never reaches Qt Widgets.
class AgentStatusMenu {
public:
    virtual ~AgentStatusMenu() = default;

    virtual void show() = 0;
    virtual void hide() = 0;
    // Records the state and shows its image (only records it while hidden).
    virtual void updateForMonitoring(bool monitoring) = 0;
};

using AgentStatusMenuFactory = std::function<std::unique_ptr<AgentStatusMenu>(MenuStatusItemDelegate* delegate)>;
