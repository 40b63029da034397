#pragma once

#include "platform/gui/StatusItem.h"

#include <QObject>
#include <QPointer>

class QSystemTrayIcon;

// A status item over QSystemTrayIcon. Tray icons have one fixed size, so every length is
// variable. Template images become monochrome icons in the palette's text colour and are
// recoloured when the colour scheme changes.
class QtStatusItem : public QObject, public StatusItem {
    Q_OBJECT
public:
    QtStatusItem();
    ~QtStatusItem() override;

    void setMenu(QMenu* menu) override;
    void setHighlightMode(bool on) override { m_highlightMode = on; }
    void setImage(const StatusItemImage& image) override;
    void setAlternateImage(const StatusItemImage& image) override { m_alternateImage = image; }

    // The icon as shown (tests and diagnostics).
    QIcon currentIcon() const;
    bool isShownInTray() const;

    // A template image's shape in `color`.
    static QImage tinted(const QImage& image, const QColor& color);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyImage();

    QSystemTrayIcon* m_tray = nullptr;
    QPointer<QMenu> m_menu;
    StatusItemImage m_image;
    StatusItemImage m_alternateImage;
    bool m_highlightMode = false;
};
