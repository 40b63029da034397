#pragma once

#include "platform/gui/StatusItemImage.h"

class QMenu;

// One item of the system status bar (a tray icon here).
class StatusItem {
public:
    virtual ~StatusItem() = default;
    // The menu opens on a click on the item; the item does not own it.
    virtual void setMenu(QMenu* menu) = 0;
    virtual void setHighlightMode(bool on) = 0;
    virtual void setImage(const StatusItemImage& image) = 0;
    virtual void setAlternateImage(const StatusItemImage& image) = 0;
};
