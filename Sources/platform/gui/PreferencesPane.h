#pragma once

#include "platform/gui/ViewController.h"

#include <QIcon>
#include <QString>

// One pane of a preferences window: what the window asks of it.
class PreferencesPane : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    virtual QString paneIdentifier() const = 0;
    virtual QString toolbarItemLabel() const = 0;
    virtual QIcon toolbarItemImage() const = 0;
    virtual bool hasResizableWidth() const { return false; }
    virtual bool hasResizableHeight() const { return false; }
};
