/*
 * Ties this view's geometry to its parent's by watching the parent's resize events through an
 * event filter, moved whenever the parent changes. Each resize applies the width rule.
 */
#include "app/views/ResizingControlsView.h"

#include <QResizeEvent>
#include <algorithm>

ResizingControlsView::ResizingControlsView(QWidget* parent) : QWidget(parent)
{
    watchParent();
}

void ResizingControlsView::resizeWithOldSuperviewSize(const QSize& oldSize)
{
    QWidget* superview = parentWidget();
    // Autoresizing first: the height follows the parent's, the width grows and shrinks with it.
    QRect frame = geometry();
    if (superview) {
        frame.setHeight(superview->height());
        if (oldSize.isValid())
            frame.setWidth(std::max(0, frame.width() + superview->width() - oldSize.width()));
    }
    const int superWidth = superview ? superview->width() : 0;
    if (superWidth > MaximumWidth) {
        frame.setWidth(MaximumWidth);
        // In a parent 1000 wide the frame becomes 696 wide at x = 500 - 348 = 152.
        frame.moveLeft(superWidth / 2 - MaximumWidth / 2);
    } else if (superWidth > frame.width()) {
        frame.setWidth(superWidth);
        frame.moveLeft(0);
    }
    if (frame != geometry()) {
        setGeometry(frame);
        update();
    }
}

void ResizingControlsView::watchParent()
{
    // Runs at construction and on each ParentChange; the filter moves from the old parent to the
    // new one.
    if (m_watched == parentWidget())
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = parentWidget();
    if (m_watched)
        m_watched->installEventFilter(this);
}

bool ResizingControlsView::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        watchParent();
    return QWidget::event(event);
}

bool ResizingControlsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watched && event->type() == QEvent::Resize)
        resizeWithOldSuperviewSize(static_cast<QResizeEvent*>(event)->oldSize());
    return QWidget::eventFilter(watched, event);
}
