#include "platform/gui/QtStatusBar.h"

#include "platform/gui/QtStatusItem.h"

StatusBar& StatusBar::systemStatusBar()
{
    static QtStatusBar bar;
    return bar;
}

// Tray icons have one fixed size, so every length is variable.
std::shared_ptr<StatusItem> QtStatusBar::statusItemWithLength(double)
{
    auto item = std::make_shared<QtStatusItem>();
    m_items << item;
    return item;
}

void QtStatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item)
{
    m_items.removeAll(item);
}
