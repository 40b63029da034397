#pragma once

#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

namespace tw::test {

// A private HOME with its XDG folders and, on request, a session bus of its own, for a
// test process or a benchmark. The bus daemon is ended by its PID.
class PrivateSession {
public:
    explicit PrivateSession(const QString& prefix);
    ~PrivateSession();
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    bool isValid() const { return m_root.isValid(); }
    QString path() const { return m_root.path(); }
    void setAutoRemove(bool remove) { m_root.setAutoRemove(remove); }

    // Points HOME and the XDG variables below path() and makes the folders
    // (the runtime folder private to the user).
    void exportEnvironment();
    // Starts a dbus-daemon of our own and exports its address; false when none starts.
    bool startBus();
    void stopBus();

private:
    QTemporaryDir m_root;
    pid_t m_busPid = 0;
};

} // namespace tw::test
