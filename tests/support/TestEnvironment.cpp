/*
 * Shared test helpers: paths below the private HOME, an environment for the test X display, a
 * polling wait that keeps Qt events flowing, and whole-file reads and writes.
 */
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

namespace tw::test {

QString homeDir()
{
    return qEnvironmentVariable("HOME");
}

QString makeTempDir(const QString& prefix)
{
    // Twelve hex characters of a fresh UUID keep folder names apart across tests.
    const QString path = homeDir() + QStringLiteral("/tmp/") + prefix + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(path);
    return path;
}

QProcessEnvironment testDisplayEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("TW_TEST_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // One last check after the deadline catches a condition that became true during the final
        // sleep.
        if (deadline.hasExpired())
            return done();
        // Events are processed so that the signals and timers the condition depends on can fire,
        // and the short sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

QString programPath(const QString& name)
{
    return QStringLiteral(TW_TEST_PROGRAMS_DIR "/") + name;
}

QString bundlePath()
{
    return QStringLiteral(TW_BUNDLE_DIR);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace tw::test
