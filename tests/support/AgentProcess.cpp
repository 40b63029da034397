#include "support/AgentProcess.h"

#include "support/TestEnvironment.h"

#include "platform/BusName.h"

#include <QDir>
#include <csignal>

namespace tw::test {

AgentProcess::AgentProcess()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

AgentProcess::~AgentProcess()
{
    if (isRunning())
        terminate();
}

QString AgentProcess::executablePath()
{
    return bundlePath() + QStringLiteral("/Contents/Helpers/TallywickAgent.app/Contents/MacOS/TallywickAgent");
}

QString AgentProcess::logFilePath()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tallywick/Logs/Tallywick log.txt");
}

QString AgentProcess::logText()
{
    return QString::fromUtf8(readFile(logFilePath()));
}

bool AgentProcess::start(const QStringList& arguments)
{
    m_process.start(executablePath(), arguments);
    return m_process.waitForStarted(10000);
}

bool AgentProcess::waitUntilLaunched(int timeoutMs)
{
    return waitUntil([this] {
        return BusName::isOwned(QStringLiteral("com.obrenvale.TallywickAgent"))
            && logText().contains(QStringLiteral("has finished launching"));
    }, timeoutMs);
}

int AgentProcess::terminate(int timeoutMs)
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

QString AgentProcess::output() const
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

} // namespace tw::test
