#pragma once

#include "platform/gui/StatusBar.h"

#include <QList>

// The system status bar over the desktop's tray: it keeps the items it made.
class QtStatusBar : public StatusBar {
public:
    std::shared_ptr<StatusItem> statusItemWithLength(double length) override;
    void removeStatusItem(const std::shared_ptr<StatusItem>& item) override;

private:
    QList<std::shared_ptr<StatusItem>> m_items;
};
