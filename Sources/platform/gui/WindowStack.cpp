/*
 * Keeps a most-recent-first list of activated windows by watching every application event for
 * window activation, and reports window order from that list followed by any other shown top-level
 * widgets. The shared instance is created on first use and never deleted. Its constructor installs
 * the filter on qApp, so the application object must exist before shared() is first called.
 */
#include "platform/gui/WindowStack.h"

#include <QApplication>
#include <QEvent>

namespace {

bool isShownWindow(const QWidget* widget)
{
    if (!widget || !widget->isWindow() || !widget->isVisible())
        return false;
    switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

}  // namespace

WindowStack& WindowStack::shared()
{
    static WindowStack* stack = new WindowStack;
    return *stack;
}

WindowStack::WindowStack()
{
    qApp->installEventFilter(this);
}

bool WindowStack::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) {
            m_activated.removeAll(QPointer<QWidget>(widget));
            // QPointer nulls itself when its window is destroyed, so this drops the entries of
            // destroyed windows instead of letting them build up.
            m_activated.removeAll(QPointer<QWidget>());
            m_activated.prepend(widget);
        }
    }
    return QObject::eventFilter(watched, event);
}

QList<QWidget*> WindowStack::shownWindows() const
{
    QList<QWidget*> windows;
    for (const QPointer<QWidget>& window : m_activated)
        if (isShownWindow(window))
            windows << window.data();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (isShownWindow(window) && !windows.contains(window))
            windows << window;
    return windows;
}

void WindowStack::bringForward(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}
