#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QKeyEvent;

// An invisible accessory of an alert that presses its delegate button on Escape (no
// modifier) and Ctrl+period, whatever shortcut that button carries. It sees the keys of its
// window before the alert's own buttons do.
class DefaultCancelProxyView : public QWidget {
    Q_OBJECT
public:
    explicit DefaultCancelProxyView(QAbstractButton* delegate, QWidget* parent = nullptr);
    explicit DefaultCancelProxyView(QWidget* parent = nullptr);

    QAbstractButton* delegate() const { return m_delegate; }

    // True when the key pressed the delegate.
    bool performKeyEquivalent(const QKeyEvent* event);

    static bool matches(const QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QAbstractButton> m_delegate;
};
