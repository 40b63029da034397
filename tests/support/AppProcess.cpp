/*
 * Drives the main application and its X windows for end-to-end tests. Each query or input runs as
 * a short-lived xdotool or ImageMagick import process in the test display environment. Window ids
 * pass between the methods as xdotool prints them, so an id from waitForWindow or windowWithTitle
 * feeds windowGeometry, moveWindow, captureWindow and sendKeys. start must come before the methods
 * that use pid(), since their searches filter by the started process's id.
 */
#include "support/AppProcess.h"

#include "support/TestEnvironment.h"

#include "platform/bus/BusName.h"

#include <QFile>
#include <QHash>
#include <QStandardPaths>

namespace tw::test {

namespace {
QString xdotool()
{
    return QStandardPaths::findExecutable(QStringLiteral("xdotool"));
}

// Returns xdotool's trimmed standard output. A run that outlasts the timeout is killed and
// whatever it printed so far is returned, so callers see an empty string rather than an error.
QString run(const QStringList& arguments, int timeoutMs = 10000)
{
    QProcess p;
    p.setProcessEnvironment(testDisplayEnvironment());
    p.start(xdotool(), arguments);
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
} // namespace

AppProcess::AppProcess()
{
    // Set in the constructor so the environment is in place before start launches the program.
    useTestDisplay();
}

// Checked in order so that the first missing prerequisite is the one reported: display, then
// xdotool, then the built executable.
QString AppProcess::unavailableReason()
{
    if (qEnvironmentVariableIsEmpty("TW_TEST_DISPLAY"))
        return QStringLiteral("no X server: run the tests in scripts/test-session (TW_TEST_DISPLAY is not set)");
    if (xdotool().isEmpty())
        return QStringLiteral("xdotool is not installed (scripts/install-deps)");
    if (!QFile::exists(executablePath()))
        return QStringLiteral("the main application is not built");
    return {};
}

QString AppProcess::executablePath()
{
    return bundlePath() + QStringLiteral("/Contents/MacOS/Tallywick");
}

bool AppProcess::start(const QStringList& arguments)
{
    return startProgram(executablePath(), arguments);
}

bool AppProcess::waitUntilListening(int timeoutMs)
{
    return waitUntil([this] {
        // The wait also stops when the process exits, so a crash during start-up fails fast; the
        // trailing isRunning turns that early stop into false.
        return BusName::ownerProcessId(QStringLiteral("com.obrenvale.Tallywick")) == pid() || !isRunning();
    }, timeoutMs) && isRunning();
}

QString AppProcess::waitForWindow(int timeoutMs) const
{
    QString id;
    waitUntil([&] {
        // Only the first id of the search output is kept; the wait ends early if the process has
        // exited, leaving the id empty.
        id = run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid())})
                 .section(QLatin1Char('\n'), 0, 0);
        return !id.isEmpty() || m_process.state() == QProcess::NotRunning;
    }, timeoutMs);
    return id;
}

QStringList AppProcess::windowNames(qint64 pid)
{
    QStringList names;
    const QString ids = run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    // Each id costs one more xdotool run to fetch its title.
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        names << run({QStringLiteral("getwindowname"), id});
    return names;
}

QString AppProcess::windowWithTitle(qint64 pid, const QString& title)
{
    const QString ids = run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (run({QStringLiteral("getwindowname"), id}) == title)
            return id;
    return {};
}

QImage AppProcess::captureWindow(const QString& window)
{
    QProcess p;
    p.setProcessEnvironment(testDisplayEnvironment());
    // The target png:- makes import write the capture as PNG to standard output, which is decoded
    // here without a file.
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:-")});
    if (!p.waitForFinished(10000)) {
        p.kill();
        return {};
    }
    // A failed capture leaves no decodable data and so gives a null image.
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

QString AppProcess::activeWindow()
{
    return run({QStringLiteral("getactivewindow")});
}

QRect AppProcess::windowGeometry(const QString& window)
{
    // "X=300\nY=200\nWIDTH=…\nHEIGHT=…\n…"
    const QString shell = run({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QHash<QString, int> values;
    for (const QString& line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    // Only X and WIDTH are checked; a missing Y or HEIGHT reads as 0 from value().
    if (!values.contains(QStringLiteral("X")) || !values.contains(QStringLiteral("WIDTH")))
        return {};
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")), values.value(QStringLiteral("WIDTH")),
                 values.value(QStringLiteral("HEIGHT")));
}

bool AppProcess::moveWindow(const QString& window, const QPoint& to)
{
    QProcess p;
    p.setProcessEnvironment(testDisplayEnvironment());
    p.start(xdotool(), {QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QString::number(to.x()),
                        QString::number(to.y())});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

QStringList AppProcess::windowNames() const
{
    return windowNames(pid());
}

bool AppProcess::sendKeys(const QString& window, const QStringList& keys) const
{
    // The window is activated first so the keys reach it rather than the window that had the
    // focus; this run's result is not checked.
    run({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    QProcess p;
    p.setProcessEnvironment(testDisplayEnvironment());
    // --clearmodifiers lifts any held modifier keys while typing, and --delay spaces the
    // keystrokes 80 ms apart.
    QStringList arguments = {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"), QStringLiteral("80")};
    p.start(xdotool(), arguments + keys);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

} // namespace tw::test
