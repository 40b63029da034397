/*
 * Runs the flock tool as a child that takes an exclusive lock on a file and sleeps. Before
 * reporting started, this process confirms that the lock is really held. isAwaitedBy reads
 * /proc/locks to see whether another process is queued behind that lock. The destructor kills the
 * child, which drops the lock.
 */
#include "support/ForeignLockHolder.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tw::test {

ForeignLockHolder::ForeignLockHolder(const QString& lockPath, int seconds)
    : m_lockPath(lockPath)
{
    // Without a fork, the process that holds the lock is the one a kill ends.
    m_process.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), QStringLiteral("--no-fork"), lockPath,
                                              QStringLiteral("sleep"), QString::number(seconds)});
    if (!m_process.waitForStarted())
        return;
    // A descriptor of this process's own: flock locks belong to open file descriptions, so this
    // probe conflicts with the child's lock instead of sharing it. O_CREAT covers the case where
    // flock has not created the file yet.
    const int probe = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (probe < 0)
        return;
    m_started = waitUntil([probe] {
        // If the probe gets the lock, the child does not hold it yet; the probe drops it at once
        // and polling continues.
        if (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
            ::flock(probe, LOCK_UN);
            return false;
        }
        return true;
    }, 10000);
    ::close(probe);
}

bool ForeignLockHolder::isAwaitedBy(qint64 pid) const
{
    struct stat st {};
    if (::stat(QFile::encodeName(m_lockPath).constData(), &st) != 0)
        return false;
    // A waiter's line: "<n>: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
    const QString device = QStringLiteral("%1:%2:%3")
                               .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(qulonglong(st.st_ino));
    const QStringList lines = QString::fromLatin1(readFile(QStringLiteral("/proc/locks"))).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A waiting entry has "->" as its second field, the waiter's pid in fields[5], and the
        // device and inode in fields[6]. These are built above as two-digit hexadecimal major and
        // minor numbers and a decimal inode, so device 8:1 with inode 4242 gives 08:01:4242.
        if (fields.size() >= 7 && fields[1] == QLatin1String("->") && fields[2] == QLatin1String("FLOCK")
            && fields[5] == QString::number(pid) && fields[6] == device)
            return true;
    }
    return false;
}

ForeignLockHolder::~ForeignLockHolder()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Ending the child releases its lock, since with --no-fork the flock process itself holds
        // it.
        m_process.kill();
        m_process.waitForFinished();
    }
}

} // namespace tw::test
