// Entry point of every test executable: a private HOME and XDG folders per process,
// a private session bus per process (test executables run in parallel and claim the
// programs' well-known names), offscreen Qt, then GoogleTest.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

pid_t g_busPid = 0;

void stopBus()
{
    if (g_busPid > 0)
        ::kill(g_busPid, SIGTERM);
}

// Starts a dbus-daemon of our own; without one the inherited session (if any) is used.
void startPrivateBus(const QByteArray& home)
{
    const std::string command = "dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 --address=unix:path="
        + home.toStdString() + "/run/bus 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        return;
    char address[512] = {0};
    char pid[64] = {0};
    const bool ok = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    ::pclose(out);
    if (!ok)
        return;
    QByteArray a(address);
    qputenv("DBUS_SESSION_BUS_ADDRESS", a.trimmed());
    g_busPid = pid_t(std::atol(pid));
    std::atexit(stopBus);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tallywick-test-XXXXXX"));
    home.setAutoRemove(qEnvironmentVariableIsEmpty("TW_KEEP_TEST_HOME"));
    const QByteArray h = home.path().toUtf8();
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("XDG_CACHE_HOME", h + "/.cache");
    qputenv("XDG_STATE_HOME", h + "/.local/state");
    qputenv("XDG_RUNTIME_DIR", h + "/run");
    qputenv("XDG_DATA_DIRS", h + "/.local/share-system");
    for (const char* d : {"/.config", "/.local/share", "/.cache", "/run", "/tmp", "/Desktop"})
        QDir().mkpath(QString::fromUtf8(h + d));
    QFile::setPermissions(QString::fromUtf8(h + "/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    startPrivateBus(h);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    stopBus();
    g_busPid = 0;
    return result;
}
