#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLayout;
class QMessageBox;
class QSpacerItem;
class QWidget;

// A message box sizes itself from its texts and leaves its title to the window manager, whose
// title bar, with its buttons and a font of its own, then cuts a title longer than the texts
// ("Rese…nces?"). An alert kept by AlertWidth is at least as wide as its title bar needs.
class AlertWidth : public QObject {
public:
    // The title as the window manager gets it: an empty one falls back to the application's
    // name, and a display name that the application set is appended.
    static QString shownTitle(const QWidget* window);
    // The width a title bar needs to show `title` whole: its text in a bold title font, with
    // generous room for the window icon, the frame's buttons and their padding.
    static int forTitle(const QString& title);
    // Keeps `box` at least that wide for its title whenever it shows or its title changes.
    static void keep(QMessageBox* box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AlertWidth(QMessageBox* box);
    void fit();

    QMessageBox* m_box;
    // The box lays itself out anew when its parts change; the spacer goes with the old layout.
    QPointer<QLayout> m_layout;
    QSpacerItem* m_spacer = nullptr;
};
