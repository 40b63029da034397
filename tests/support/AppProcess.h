#pragma once

#include "support/ChildProgram.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

namespace tw::test {

// The built main application, started from the bundle tree under this test process's
// private HOME and session bus, on the real X server of the test session (TW_TEST_DISPLAY)
// so its windows map, focus and stack as on a desktop.
class AppProcess : public ChildProgram {
public:
    AppProcess();

    // The reason the tests cannot run here, or the empty text.
    static QString unavailableReason();

    bool start(const QStringList& arguments = {});
    // Waits until the application owns its bus name (it has installed its observers).
    bool waitUntilListening(int timeoutMs = 15000);
    // The id of a visible X window of the process, waiting for one; 0 when none appears.
    QString waitForWindow(int timeoutMs = 15000) const;
    // The titles of the process's visible X windows, as they are now.
    QStringList windowNames() const;
    // Real input through the X server: activates the window and sends the keys (xdotool names).
    bool sendKeys(const QString& window, const QStringList& keys) const;

    // The names of the visible X windows of a process (one started by another program, too).
    static QStringList windowNames(qint64 pid);
    // The visible X window of a process whose title is `title`; empty when there is none.
    static QString windowWithTitle(qint64 pid, const QString& title);
    // What the X server shows of a window now (ImageMagick's import); null when it cannot.
    static QImage captureWindow(const QString& window);
    // The id of this process's visible X window titled exactly `title`; empty when none.
    QString windowWithTitle(const QString& title) const { return windowWithTitle(pid(), title); }
    // The id of the X window that has the focus now, as xdotool gives ids.
    static QString activeWindow();
    // Where a window is on the screen and its size, as the X server has it; empty when unknown.
    static QRect windowGeometry(const QString& window);
    // Moves a window as a user would by its title bar (the window manager places its frame).
    static bool moveWindow(const QString& window, const QPoint& to);

    static QString executablePath();
};

} // namespace tw::test
