// The log window with a 5 MiB log file: the time from opening to the whole text shown, and
// the event loop's longest frame while 1,000 lines are appended with the window open.
// Goals: open ≤ 300 ms; no frame over 50 ms.
#include "app/log/OVTWLogWindowController.h"
#include "platform/apps/Bundle.h"
#include "support/PrivateSession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

QByteArray logLine(int i)
{
    return "2026-12-15 23:04:12:" + QByteArray::number(100 + i % 900)
        + " [Agent][Info] Renamed /home/user/Desktop/Screenshot 2026-12-15 at 23.04.12.png to Shot "
        + QByteArray::number(i) + ".jpg\n";
}

}  // namespace

int main(int argc, char** argv)
{
    tw::test::PrivateSession session(QStringLiteral("tallywick-logbench"));
    session.exportEnvironment();
    session.startBus();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bundle::setMainBundlePath(QStringLiteral(TW_BUNDLE_DIR));

    const QString path = OVTWLogWindowController::logFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray contents;
    for (int i = 0; contents.size() < 5 * 1024 * 1024; ++i)
        contents += logLine(i);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return 1;
    }

    QElapsedTimer clock;
    clock.start();
    OVTWLogWindowController controller;
    controller.showWindow();
    const double loadMs = clock.nsecsElapsed() / 1e6;
    while (!controller.textView() || controller.textView()->document()->characterCount() - 1 < contents.size())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    const double openMs = clock.nsecsElapsed() / 1e6;

    // 1,000 lines in bursts of ten every 10 ms, the agent's pace under load; a 5 ms timer
    // measures the frames in between.
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Append);
    qint64 longestFrameNs = 0;
    QElapsedTimer frame;
    frame.start();
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestFrameNs = std::max(longestFrameNs, frame.nsecsElapsed()); frame.restart(); });
    ticker.start();
    int written = 0;
    QTimer writer;
    writer.setInterval(10);
    QObject::connect(&writer, &QTimer::timeout, [&] {
        QByteArray burst;
        for (int k = 0; k < 10 && written < 1000; ++k)
            burst += logLine(1000000 + written++);
        file.write(burst);
        file.flush();
        if (written >= 1000)
            writer.stop();
    });
    writer.start();
    const qint64 expected = contents.size() + [] {
        qint64 n = 0;
        for (int i = 0; i < 1000; ++i)
            n += logLine(1000000 + i).size();
        return n;
    }();
    QElapsedTimer appendClock;
    appendClock.start();
    while (controller.textView()->document()->characterCount() - 1 < expected && appendClock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    const bool complete = controller.textView()->document()->characterCount() - 1 >= expected;

    std::printf("log window, 5 MiB file: open to text shown %.1f ms (goal <= 300 ms; window from its file %.1f ms)\n", openMs, loadMs);
    std::printf("log window, 1000 lines appended: longest event-loop frame %.1f ms (goal <= 50 ms)%s\n",
                longestFrameNs / 1e6, complete ? "" : " [not all lines arrived]");
    QFile::remove(path);
    session.stopBus();
    return openMs <= 300 && longestFrameNs <= 50'000'000 && complete ? 0 : 2;
}
