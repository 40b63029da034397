/*
 * Builds a throwaway home folder and, on request, a private D-Bus session daemon for a test
 * process. exportEnvironment points HOME and the XDG variables into it and makes the folders.
 * startBus exports the daemon's address and keeps its PID, which stopBus, also run by the
 * destructor, signals.
 */
#include "support/PrivateSession.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tw::test {

PrivateSession::PrivateSession(const QString& prefix)
    : m_root(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("-XXXXXX"))
{
}

PrivateSession::~PrivateSession()
{
    stopBus();
}

void PrivateSession::exportEnvironment()
{
    const QByteArray h = m_root.path().toUtf8();
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("XDG_CACHE_HOME", h + "/.cache");
    qputenv("XDG_STATE_HOME", h + "/.local/state");
    qputenv("XDG_RUNTIME_DIR", h + "/run");
    qputenv("XDG_DATA_DIRS", h + "/.local/share-system");
    for (const char* d : {"/.config", "/.local/share", "/.cache", "/.local/state", "/run", "/tmp", "/Desktop"})
        QDir().mkpath(QString::fromUtf8(h + d));
    // The runtime folder is limited to its owner, as the XDG rules require for XDG_RUNTIME_DIR.
    QFile::setPermissions(QString::fromUtf8(h + "/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool PrivateSession::startBus()
{
    const std::string command = "dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 --address=unix:path="
        + m_root.path().toStdString() + "/run/bus 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        return false;
    char address[512] = {0};
    char pid[64] = {0};
    // Both print options write to standard output, and the code reads the address line first, then
    // the PID line.
    const bool ok = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    ::pclose(out);
    if (!ok)
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed());
    m_busPid = pid_t(std::atol(pid));
    // atol gives 0 for text it cannot parse, and that counts as failure.
    return m_busPid > 0;
}

void PrivateSession::stopBus()
{
    if (m_busPid > 0)
        ::kill(m_busPid, SIGTERM);
    // Resetting the PID keeps a later call, such as the destructor's, from signalling again.
    m_busPid = 0;
}

} // namespace tw::test
