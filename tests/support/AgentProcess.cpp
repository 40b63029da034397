/*
 * Starts the built agent from the bundle tree and waits on two outside signs of its progress. The
 * first is ownership of its session-bus name together with a launch line in its log file. The
 * second is an inotify watch it holds on a given folder, found by reading the agent's /proc fdinfo
 * entries.
 */
#include "support/AgentProcess.h"

#include "support/TestEnvironment.h"

#include "platform/bus/BusName.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <sys/stat.h>

namespace tw::test {

AgentProcess::AgentProcess() = default;

QString AgentProcess::executablePath()
{
    return bundlePath() + QStringLiteral("/Contents/Helpers/TallywickAgent.app/Contents/MacOS/TallywickAgent");
}

QString AgentProcess::logFilePath()
{
    // The log path follows whatever XDG_DATA_HOME is in this process's environment.
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tallywick/Logs/Tallywick log.txt");
}

QString AgentProcess::logText()
{
    return QString::fromUtf8(readFile(logFilePath()));
}

bool AgentProcess::start(const QStringList& arguments)
{
    return startProgram(executablePath(), arguments);
}

bool AgentProcess::waitUntilLaunched(int timeoutMs)
{
    // Polled until both hold; the log file is read again on each poll.
    return waitUntil([this] {
        return BusName::isOwned(QStringLiteral("com.obrenvale.TallywickAgent"))
            && logText().contains(QStringLiteral("has finished launching"));
    }, timeoutMs);
}

bool AgentProcess::waitUntilWatching(const QString& folder, int timeoutMs)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    // fdinfo lines of an inotify descriptor give the watched inode in hexadecimal. For example,
    // inode 1234567 becomes "ino:12d687 ", and the trailing space stops it from matching a longer
    // number such as 12d6870.
    const QByteArray inode = "ino:" + QByteArray::number(qulonglong(st.st_ino), 16) + ' ';
    const QString fdinfo = QStringLiteral("/proc/%1/fdinfo").arg(pid());
    const bool watching = waitUntil([&] {
        // Every descriptor's fdinfo is searched, since which one is the inotify instance is not
        // known here.
        for (const QString& fd : QDir(fdinfo).entryList(QDir::Files)) {
            QFile f(fdinfo + QLatin1Char('/') + fd);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(inode))
                return true;
        }
        return false;
    }, timeoutMs);
    if (watching)
        QThread::msleep(150); // the first listing follows the watch at once
    return watching;
}

} // namespace tw::test
