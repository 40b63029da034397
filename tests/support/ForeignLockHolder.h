#pragma once

#include <QProcess>
#include <QString>

namespace tw::test {

// Another process holding an advisory lock file (flock) for a while, as a stopped program
// would: started() returns once the child holds it.
class ForeignLockHolder {
public:
    ForeignLockHolder(const QString& lockPath, int seconds);
    ~ForeignLockHolder();
    ForeignLockHolder(const ForeignLockHolder&) = delete;
    ForeignLockHolder& operator=(const ForeignLockHolder&) = delete;

    bool started() const { return m_started; }
    bool holds() const { return m_process.state() != QProcess::NotRunning; }
    // Whether the process `pid` (any of its threads) is queued for the lock, as /proc/locks shows.
    bool isAwaitedBy(qint64 pid) const;

private:
    QString m_lockPath;
    QProcess m_process;
    bool m_started = false;
};

} // namespace tw::test
