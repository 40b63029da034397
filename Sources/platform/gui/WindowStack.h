#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

// The program's shown windows in the order the user last had them in front. Qt has no
// stacking query, so each activation moves a window to the front of the list; start it
// before the first window shows.
class WindowStack : public QObject {
    Q_OBJECT
public:
    static WindowStack& shared();

    // Shown windows (not menus, tool tips or splash screens), minimized ones included: the
    // most recently active first, then those never active in the application's order.
    QList<QWidget*> shownWindows() const;
    QWidget* frontmostWindow() const { return shownWindows().value(0); }
    // Shows it again when minimized, raises and activates it.
    static void bringForward(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowStack();

    QList<QPointer<QWidget>> m_activated;  // most recent first
};
