#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <memory>

class QMenu;

// An image of the status bar, looked up by name in the main bundle's "Images" resources
// ("<name>.png", with "<name>@2x.png" for dense screens). A name ending in "Template" makes a
// template image: only its shape counts, drawn in the panel's text colour.
struct StatusItemImage {
    QString name;
    QList<QImage> representations;  // smallest first
    bool isTemplate = false;

    bool isNull() const { return representations.isEmpty(); }
    static StatusItemImage imageNamed(const QString& name);
};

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
