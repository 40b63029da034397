#include "app/views/DefaultCancelProxyView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

DefaultCancelProxyView::DefaultCancelProxyView(QAbstractButton* delegate, QWidget* parent)
    : QWidget(parent), m_delegate(delegate)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(0, 0);
    qApp->installEventFilter(this);
}

DefaultCancelProxyView::DefaultCancelProxyView(QWidget* parent) : DefaultCancelProxyView(nullptr, parent) {}

bool DefaultCancelProxyView::matches(const QKeyEvent* event)
{
    // The keypad flag says where a key is, not which modifier is down.
    const Qt::KeyboardModifiers flags = event->modifiers() & ~Qt::KeypadModifier;
    return (flags == Qt::NoModifier && event->key() == Qt::Key_Escape)
           || (flags == Qt::ControlModifier && event->key() == Qt::Key_Period);
}

bool DefaultCancelProxyView::performKeyEquivalent(const QKeyEvent* event)
{
    if (!m_delegate || !event || !matches(event))
        return false;
    m_delegate->click();
    return true;
}

bool DefaultCancelProxyView::eventFilter(QObject* watched, QEvent* event)
{
    // Keys go to the focused child, so the filter is the application's, limited to the keys
    // of this view's window. The shortcut override comes first: accepting it keeps a
    // button's shortcut from taking the key; the press that follows clicks the delegate.
    const QEvent::Type type = event->type();
    if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == window() && window() != this) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (type == QEvent::ShortcutOverride) {
            if (m_delegate && matches(key)) {
                key->accept();
                return true;
            }
        } else if (performKeyEquivalent(key)) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
