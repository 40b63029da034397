#include "support/ForeignLockHolder.h"

#include "support/TestEnvironment.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tw::test {

ForeignLockHolder::ForeignLockHolder(const QString& lockPath, int seconds)
{
    m_process.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), lockPath, QStringLiteral("sleep"), QString::number(seconds)});
    if (!m_process.waitForStarted())
        return;
    const int probe = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (probe < 0)
        return;
    m_started = waitUntil([probe] {
        if (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
            ::flock(probe, LOCK_UN);
            return false;
        }
        return true;
    }, 10000);
    ::close(probe);
}

ForeignLockHolder::~ForeignLockHolder()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

} // namespace tw::test
