#include "support/AppProcess.h"

#include "support/TestEnvironment.h"

#include "platform/bus/BusName.h"

#include <QFile>
#include <QStandardPaths>
#include <csignal>

namespace tw::test {

namespace {
QString xdotool()
{
    return QStandardPaths::findExecutable(QStringLiteral("xdotool"));
}

QProcessEnvironment displayEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("TW_TEST_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

QString run(const QStringList& arguments, int timeoutMs = 10000)
{
    QProcess p;
    p.setProcessEnvironment(displayEnvironment());
    p.start(xdotool(), arguments);
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
} // namespace

AppProcess::AppProcess()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setProcessEnvironment(displayEnvironment());
}

AppProcess::~AppProcess()
{
    if (isRunning())
        terminate();
}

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
    m_output.clear();
    m_process.start(executablePath(), arguments);
    return m_process.waitForStarted(10000);
}

bool AppProcess::waitUntilListening(int timeoutMs)
{
    return waitUntil([this] {
        return BusName::ownerProcessId(QStringLiteral("com.obrenvale.Tallywick")) == pid() || !isRunning();
    }, timeoutMs) && isRunning();
}

QString AppProcess::waitForWindow(int timeoutMs) const
{
    QString id;
    waitUntil([&] {
        id = run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid())})
                 .section(QLatin1Char('\n'), 0, 0);
        return !id.isEmpty() || m_process.state() == QProcess::NotRunning;
    }, timeoutMs);
    return id;
}

bool AppProcess::sendKeys(const QString& window, const QStringList& keys) const
{
    run({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    QProcess p;
    p.setProcessEnvironment(displayEnvironment());
    QStringList arguments = {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"), QStringLiteral("80")};
    p.start(xdotool(), arguments + keys);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

bool AppProcess::waitForExit(int timeoutMs)
{
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

int AppProcess::terminate(int timeoutMs)
{
    if (!isRunning())
        return m_process.exitCode();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(2000);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString AppProcess::output() const
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

} // namespace tw::test
