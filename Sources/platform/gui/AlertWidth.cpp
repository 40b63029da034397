#include "platform/gui/AlertWidth.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

QString AlertWidth::shownTitle(const QWidget* window)
{
    QString title = window->windowTitle();
    const QString displayName = QGuiApplication::applicationDisplayName();
    if (displayName != QCoreApplication::applicationName() && !title.endsWith(displayName))
        return title.isEmpty() ? displayName : title + QStringLiteral(" \u2014 ") + displayName;
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

int AlertWidth::forTitle(const QString& title)
{
    // The window manager's font is not known here: the larger of the desktop's title font and
    // the application's, in bold, as title bars commonly show it.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setPointSizeF(std::max(font.pointSizeF(), QApplication::font().pointSizeF()));
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Icon, iconify, maximize, close and one more, each a square of about the text's height
    // with padding, and the frame's borders.
    const int buttons = 5 * (metrics.height() + 8) + 24;
    return metrics.horizontalAdvance(title) + buttons;
}

void AlertWidth::keep(QMessageBox* box)
{
    new AlertWidth(box);
}

AlertWidth::AlertWidth(QMessageBox* box) : QObject(box), m_box(box)
{
    box->installEventFilter(this);
}

bool AlertWidth::eventFilter(QObject* watched, QEvent* event)
{
    // Before the box's own handling, which fixes its size from its layout.
    if (watched == m_box && (event->type() == QEvent::Show || event->type() == QEvent::WindowTitleChange))
        fit();
    return QObject::eventFilter(watched, event);
}

void AlertWidth::fit()
{
    auto* grid = qobject_cast<QGridLayout*>(m_box->layout());
    if (!grid)
        return;
    int width = forTitle(shownTitle(m_box));
    if (const QScreen* screen = m_box->screen())
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    if (m_layout != grid || !m_spacer) {
        m_spacer = new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        grid->addItem(m_spacer, grid->rowCount(), 0, 1, grid->columnCount());
        m_layout = grid;
    } else {
        m_spacer->changeSize(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        grid->invalidate();
    }
}
