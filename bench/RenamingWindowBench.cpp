// The renaming window as the user meets it, measured from outside on a real X server:
//
//  1. Time from a screenshot renamed into place to its renaming window mapped, with the main
//     application running (the agent posts the screenshot to it). Goal: median <= 100 ms.
//  2. The same when the agent has to launch the main application. Goal: median <= 600 ms.
//  3. Resident memory of the main application with one window open for a 2880 x 1800
//     screenshot. Goal: <= 90 MiB.
//
// Run it inside the test session (`scripts/test-session build/bench/RenamingWindowBench`,
// as bench/renaming-window.sh does), which gives it a private HOME and bus and the X server
// in TW_TEST_DISPLAY; without one it skips. Windows are found by polling the X server with
// xdotool, so the times carry a few milliseconds of polling.
// Options: --shots=N (TW_BENCH_WINDOW_SHOTS), default 15 per run.
// Exit status 1 when a goal is missed or a run fails.
#include "platform/bus/BusName.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/settings/Preferences.h"

#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString kBundle = QStringLiteral(TW_BUNDLE_DIR);
const QString kAgent = kBundle + QStringLiteral("/Contents/Helpers/TallywickAgent.app/Contents/MacOS/TallywickAgent");
const QString kApp = kBundle + QStringLiteral("/Contents/MacOS/Tallywick");
const QString kAppName = QStringLiteral("com.obrenvale.Tallywick");
const QString kAgentName = QStringLiteral("com.obrenvale.TallywickAgent");
const QString kShared = QStringLiteral("com.obrenvale.Tallywick");

QByteArray screenshotBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool windowMapped(const QString& title)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"});
    process.waitForFinished(5000);
    return !process.readAllStandardOutput().trimmed().isEmpty();
}

template <typename F>
bool waitFor(F done, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(1);
    }
    return done();
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void stopApp()
{
    if (const qint64 pid = BusName::ownerProcessId(kAppName))
        ::kill(pid_t(pid), SIGTERM);
    waitFor([] { return !BusName::isOwned(kAppName); }, 10000);
}

struct Shot {
    QString name;
    QString path;
};

int g_counter = 0;

// Written under a hidden name, then renamed into place; returns the moment of the rename.
Shot takeScreenshot(const QString& folder, const QByteArray& bytes, Clock::time_point* renamedAt)
{
    const int n = g_counter++;
    const QString name = QStringLiteral("Screenshot %1 at 12.%2.%3.png")
                             .arg(QDate::currentDate().toString("yyyy-MM-dd"))
                             .arg(n / 60, 2, 10, QLatin1Char('0'))
                             .arg(n % 60, 2, 10, QLatin1Char('0'));
    const QString hidden = folder + "/." + name + "-tmp";
    QFile file(hidden);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    *renamedAt = Clock::now();
    QFile::rename(hidden, folder + "/" + name);
    return {name, folder + "/" + name};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    if (qEnvironmentVariableIsEmpty("TW_TEST_DISPLAY") || QStandardPaths::findExecutable("xdotool").isEmpty()) {
        std::printf("RenamingWindowBench: skipped (run it inside scripts/test-session, with xdotool installed)\n");
        return 0;
    }
    int shots = qEnvironmentVariableIntValue("TW_BENCH_WINDOW_SHOTS");
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]).startsWith("--shots="))
            shots = QByteArray(argv[i]).mid(8).toInt();
    }
    if (shots <= 0)
        shots = 15;
    qputenv("DISPLAY", qgetenv("TW_TEST_DISPLAY"));
    qputenv("QT_QPA_PLATFORM", "xcb");

    const QString folder = QDir::homePath() + QStringLiteral("/bench-shots");
    QDir().mkpath(folder);
    Preferences::setAppValue("location", folder, "com.apple.screencapture");
    Preferences::appSynchronize("com.apple.screencapture");
    Preferences::setAppValue("allowAgentToRunInBackground", true, kShared);
    Preferences::setAppValue("showMenuIcon", false, kShared);
    Preferences::setAppValue("quitAppAfterLastWindowClosed", false, kShared);
    Preferences::setAppValue("hasAskedToStartAtLogIn", true, kShared);
    Preferences::setAppValue("desktopEntryInstallDontAsk", true, kShared);
    Preferences::appSynchronize(kShared);

    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(kAgent, {});
    if (!waitFor([] { return BusName::isOwned(kAgentName); }, 15000)) {
        std::printf("the agent did not start\n");
        return 1;
    }
    QThread::msleep(1500);  // its first listing of the folder
    const QByteArray small = screenshotBytes(1440, 900);
    int status = 0;

    // 2. Launched: the application is not running when the screenshot arrives.
    std::vector<double> launched;
    for (int i = 0; i < shots; ++i) {
        Clock::time_point t0;
        const Shot shot = takeScreenshot(folder, small, &t0);
        if (!waitFor([&] { return windowMapped(shot.name); }, 20000)) {
            std::printf("no window for %s\n", qPrintable(shot.name));
            status = 1;
            break;
        }
        launched.push_back(ms(Clock::now() - t0));
        stopApp();
        QFile::remove(shot.path);
    }

    // 1. Running: the application stays up, each window is dismissed by deleting its file.
    // The agent's part is timed too: until its hand-off signal is seen on the bus.
    std::vector<double> running;
    std::vector<double> handOff;
    Clock::time_point signalled;
    bool signalSeen = false;
    DistributedNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TallywickScreenshotMatched"), kAgentName, [&](const QString&, const QVariantMap&) {
            signalled = Clock::now();
            signalSeen = true;
        });
    QProcess::startDetached(kApp, {});
    waitFor([] { return BusName::isOwned(kAppName); }, 15000);
    QThread::msleep(500);
    for (int i = 0; i < shots && status == 0; ++i) {
        Clock::time_point t0;
        signalSeen = false;
        const Shot shot = takeScreenshot(folder, small, &t0);
        if (!waitFor([&] { return windowMapped(shot.name); }, 20000)) {
            std::printf("no window for %s\n", qPrintable(shot.name));
            status = 1;
            break;
        }
        running.push_back(ms(Clock::now() - t0));
        if (signalSeen)
            handOff.push_back(ms(signalled - t0));
        QFile::remove(shot.path);
        waitFor([&] { return !windowMapped(shot.name); }, 10000);
    }

    // 3. Memory with one window open for a 2880 x 1800 screenshot.
    long rssKiB = -1;
    if (status == 0) {
        Clock::time_point t0;
        const Shot shot = takeScreenshot(folder, screenshotBytes(2880, 1800), &t0);
        if (waitFor([&] { return windowMapped(shot.name); }, 20000)) {
            QThread::msleep(1000);
            rssKiB = residentKiB(BusName::ownerProcessId(kAppName));
        }
    }
    stopApp();
    agent.terminate();
    agent.waitForFinished(10000);

    const double runningMedian = median(running);
    const double launchedMedian = median(launched);
    const double rssMiB = rssKiB / 1024.0;
    std::printf("window shown, application running:  median %.1f ms, max %.1f ms (%zu shots; goal <= 100 ms)\n",
                runningMedian, running.empty() ? 0.0 : *std::max_element(running.begin(), running.end()), running.size());
    std::printf("  of which the agent's hand-off signal: median %.1f ms\n", median(handOff));
    std::printf("window shown, application launched: median %.1f ms, max %.1f ms (%zu shots; goal <= 600 ms)\n",
                launchedMedian, launched.empty() ? 0.0 : *std::max_element(launched.begin(), launched.end()), launched.size());
    std::printf("resident memory, one 2880 x 1800 window: %.1f MiB (goal <= 90 MiB)\n", rssMiB);
    if (running.empty() || launched.empty() || rssKiB < 0 || runningMedian > 100 || launchedMedian > 600 || rssMiB > 90)
        status = 1;
    return status;
}
