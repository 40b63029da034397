#pragma once

#include "platform/gui/StatusItem.h"

#include <memory>

// The system status bar: makes and removes items. Tests give a fake.
class StatusBar {
public:
    static constexpr double VariableStatusItemLength = -1;

    virtual ~StatusBar() = default;
    // The desktop's tray. Without one (no panel, offscreen) items are kept but show nothing,
    // and one info line says so.
    static StatusBar& systemStatusBar();

    virtual std::shared_ptr<StatusItem> statusItemWithLength(double length) = 0;
    virtual void removeStatusItem(const std::shared_ptr<StatusItem>& item) = 0;
};
