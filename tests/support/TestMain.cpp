// Entry point of every test executable: a private HOME and XDG folders per process,
// offscreen Qt, then GoogleTest. The D-Bus session comes from scripts/test-session.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
