#pragma once

#include <QPointer>
#include <QWidget>

// Keeps a row of controls at most 696 points wide: centred in a wider parent, as wide as a
// narrower one. The parent places it by no layout; the view follows the parent's resizes
// (its height with the parent's, its width and x by the rule).
class ResizingControlsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaximumWidth = 696;

    explicit ResizingControlsView(QWidget* parent = nullptr);

    // The width rule, run after the parent changed its size.
    void resizeWithOldSuperviewSize(const QSize& oldSize);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchParent();
    QPointer<QWidget> m_watched;
};
