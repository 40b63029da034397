#include "support/ChildProgram.h"

#include "support/TestEnvironment.h"

#include <csignal>

namespace tw::test {

ChildProgram::ChildProgram()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // As from a terminal: a runner started with nohup would pass its ignored hang-up on, and
    // the programs keep a hang-up that was ignored when they started.
    m_process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
}

ChildProgram::~ChildProgram()
{
    if (isRunning())
        terminate();
}

bool ChildProgram::startProgram(const QString& path, const QStringList& arguments)
{
    m_output.clear();
    m_process.start(path, arguments);
    return m_process.waitForStarted(10000);
}

bool ChildProgram::waitForExit(int timeoutMs)
{
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

int ChildProgram::terminate(int timeoutMs, int signalNumber)
{
    if (!isRunning())
        return m_process.exitCode();
    ::kill(pid_t(m_process.processId()), signalNumber);
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(2000);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void ChildProgram::useTestDisplay()
{
    m_process.setProcessEnvironment(testDisplayEnvironment());
}

QString ChildProgram::output() const
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

} // namespace tw::test
