/*
 * Shows a status item in the desktop tray through QSystemTrayIcon when a tray exists; without one,
 * the item keeps its settings but shows nothing. setImage stores the image, and applyImage turns
 * it into the tray icon, hiding the icon while the image has no representations. Template images
 * are painted in the palette's window-text colour, so the item filters application events and
 * repaints the icon when the palette changes. The menu is held by a guarded pointer, set as the
 * tray's context menu and also popped up on a left click.
 */
#include "platform/gui/QtStatusItem.h"

#include "platform/base/Log.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

QtStatusItem::QtStatusItem()
{
    // Without a tray, m_tray stays null and no event filter is installed. Every later method that
    // needs the tray checks m_tray and returns early.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Said once per run: the agent goes on monitoring without its menu.
        static bool told = false;
        if (!told) {
            told = true;
            OVLogInfo("No system tray is available; the status menu is not shown");
        }
        return;
    }
    m_tray = new QSystemTrayIcon(this);
    m_tray->setToolTip(QCoreApplication::applicationName());
    // A left click opens the menu as well, the way a status-bar item does.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && m_menu)
            m_menu->popup(QCursor::pos());
    });
    // This filter is how ApplicationPaletteChange reaches eventFilter. The destructor removes it
    // only when m_tray shows it was installed.
    qApp->installEventFilter(this);
}

QtStatusItem::~QtStatusItem()
{
    if (m_tray) {
        qApp->removeEventFilter(this);
        m_tray->hide();
    }
}

void QtStatusItem::setMenu(QMenu* menu)
{
    m_menu = menu;
    if (m_tray)
        m_tray->setContextMenu(menu);
}

void QtStatusItem::setImage(const StatusItemImage& image)
{
    m_image = image;
    applyImage();
}

QImage QtStatusItem::tinted(const QImage& image, const QColor& color)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    // Source-in keeps each pixel's alpha and replaces its colour, so only the shape remains,
    // filled with `color`. The premultiplied ARGB format gives the painter an alpha channel to
    // work with.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), color);
    return out;
}

QIcon QtStatusItem::currentIcon() const
{
    QIcon icon;
    const QColor text = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    // Each representation becomes one pixmap of the icon, in list order, so the icon can choose a
    // size that fits the panel.
    for (const QImage& representation : m_image.representations)
        icon.addPixmap(QPixmap::fromImage(m_image.isTemplate ? tinted(representation, text) : representation));
    // Panels that recolour symbolic icons themselves are told that this one may be.
    icon.setIsMask(m_image.isTemplate);
    return icon;
}

bool QtStatusItem::isShownInTray() const
{
    return m_tray && m_tray->isVisible();
}

void QtStatusItem::applyImage()
{
    if (!m_tray)
        return;
    if (m_image.isNull()) {
        m_tray->hide();
        return;
    }
    m_tray->setIcon(currentIcon());
    m_tray->show();
}

bool QtStatusItem::eventFilter(QObject* watched, QEvent* event)
{
    // Only template icons depend on the palette, so other images are not rebuilt. The event still
    // goes on to the base class.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && m_image.isTemplate)
        applyImage();
    return QObject::eventFilter(watched, event);
}
