// The log window with large and hostile log files: the time from opening to the whole text
// shown, and the event loop's longest frame afterwards, measured by a 5 ms timer while the
// reader scrolls through the text or lines are appended.
// Goals: a 5 MiB ordinary log ≤ 300 ms to text, no frame over 50 ms while 1,000 lines are
// appended; a 1 MiB line of one letter ≤ 500 ms; 16 MiB of NUL bytes (a sparse file) ≤ 2 s;
// with those and while a 1 MiB line is appended in parts, no frame over 250 ms.
#include "app/log/OVTWLogWindowController.h"
#include "platform/apps/Bundle.h"
#include "support/PrivateSession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

QByteArray logLine(int i)
{
    return "2026-12-15 23:04:12:" + QByteArray::number(100 + i % 900)
        + " [Agent][Info] Renamed /home/user/Desktop/Screenshot 2026-12-15 at 23.04.12.png to Shot "
        + QByteArray::number(i) + ".jpg\n";
}

// The process's resident and peak resident memory in MiB.
std::pair<double, double> residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double rss = -1, peak = -1;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
            else if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    return {rss, peak};
}

// The longest gap between the ticks of a 5 ms timer while it runs.
class FrameMeter {
public:
    FrameMeter()
    {
        m_ticker.setInterval(5);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longestNs = std::max(m_longestNs, m_frame.nsecsElapsed());
            m_frame.restart();
        });
    }
    void start()
    {
        m_longestNs = 0;
        m_frame.start();
        m_ticker.start();
    }
    double stopMs()
    {
        m_ticker.stop();
        return m_longestNs / 1e6;
    }

private:
    QTimer m_ticker;
    QElapsedTimer m_frame;
    qint64 m_longestNs = 0;
};

bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

bool writeLog(const QString& path, const QByteArray& contents, qint64 sparseSize = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return false;
    return sparseSize == 0 || file.resize(sparseSize);
}

QString lastLine(const OVTWLogWindowController& c)
{
    if (!c.textView())
        return QString();
    QTextBlock block = c.textView()->document()->lastBlock();
    if (block.text().isEmpty())
        block = block.previous();
    return block.text();
}

// The reader moves through the text: top, middle, bottom and back, a step every 40 ms.
double longestFrameWhileScrolling(OVTWLogWindowController& c)
{
    FrameMeter meter;
    meter.start();
    QScrollBar* bar = c.textView()->verticalScrollBar();
    for (const double at : {0.0, 0.5, 1.0, 0.25, 0.75, 0.0, 1.0}) {
        bar->setValue(int(bar->maximum() * at));
        runFor(40);
    }
    runFor(200);
    return meter.stopMs();
}

struct Opened {
    std::unique_ptr<OVTWLogWindowController> controller;
    double openMs = -1;
    double windowMs = -1;  // of which the window from its file
};

Opened openUntil(const std::function<bool(const OVTWLogWindowController&)>& shown)
{
    Opened opened;
    QElapsedTimer clock;
    clock.start();
    opened.controller = std::make_unique<OVTWLogWindowController>();
    opened.controller->showWindow();
    opened.windowMs = clock.nsecsElapsed() / 1e6;
    if (runUntil([&] { return shown(*opened.controller); }, 120000))
        opened.openMs = clock.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();
    return opened;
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
    bool ok = true;
    const auto report = [&](bool met, const char* format, auto... values) {
        std::printf(format, values...);
        std::printf("%s\n", met ? "" : "  [goal missed]");
        ok = ok && met;
    };

    // An ordinary 5 MiB log, then 1,000 lines in bursts of ten every 10 ms, the agent's pace
    // under load.
    {
        QByteArray contents;
        for (int i = 0; contents.size() < 5 * 1024 * 1024; ++i)
            contents += logLine(i);
        if (!writeLog(path, contents))
            return 1;
        Opened o = openUntil([&](const OVTWLogWindowController& c) {
            return c.textView() && c.textView()->document()->characterCount() - 1 >= contents.size();
        });
        report(o.openMs >= 0 && o.openMs <= 300, "5 MiB ordinary log: open to text shown %.1f ms (goal <= 300 ms; window from its file %.1f ms)",
               o.openMs, o.windowMs);

        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Append);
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
        FrameMeter meter;
        meter.start();
        writer.start();
        const QString last = QString::fromLatin1(logLine(1000000 + 999)).trimmed();
        const bool complete = runUntil([&] { return lastLine(*o.controller) == last; }, 30000);
        const double frameMs = meter.stopMs();
        report(complete && frameMs <= 50, "5 MiB ordinary log, 1000 lines appended: longest frame %.1f ms (goal <= 50 ms)%s", frameMs,
               complete ? "" : " [not all lines arrived]");
    }

    // A 1 MiB run of one letter between two log lines.
    {
        if (!writeLog(path, logLine(1) + QByteArray(1024 * 1024, 'x') + "\n" + logLine(2)))
            return 1;
        const QString last = QString::fromLatin1(logLine(2)).trimmed();
        Opened o = openUntil([&](const OVTWLogWindowController& c) { return lastLine(c) == last; });
        report(o.openMs >= 0 && o.openMs <= 500, "1 MiB line: open to text shown %.1f ms (goal <= 500 ms)", o.openMs);
        const double frameMs = longestFrameWhileScrolling(*o.controller);
        report(frameMs <= 250, "1 MiB line, scrolled through: longest frame %.1f ms (goal <= 250 ms)", frameMs);
    }

    // 16 MiB of NUL bytes: a sparse file, as a crash can leave the log.
    {
        const auto before = residentMiB();
        if (!writeLog(path, QByteArray(), 16 * 1024 * 1024))
            return 1;
        Opened o = openUntil([&](const OVTWLogWindowController& c) { return lastLine(c).contains(QStringLiteral("NUL")); });
        const auto after = residentMiB();
        report(o.openMs >= 0 && o.openMs <= 2000, "16 MiB of NUL bytes: open to text shown %.1f ms (goal <= 2000 ms); resident %.0f MiB before, %.0f MiB after, peak %.0f MiB",
               o.openMs, before.first, after.first, after.second);
        const double frameMs = longestFrameWhileScrolling(*o.controller);
        report(frameMs <= 250, "16 MiB of NUL bytes, scrolled through: longest frame %.1f ms (goal <= 250 ms)", frameMs);
    }

    // A 1 MiB line appended in 16 KiB parts every 5 ms while the window follows the file: each
    // part continues the last line shown.
    {
        if (!writeLog(path, logLine(1)))
            return 1;
        const QString first = QString::fromLatin1(logLine(1)).trimmed();
        Opened o = openUntil([&](const OVTWLogWindowController& c) { return lastLine(c) == first; });
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Append);
        constexpr int parts = 64;
        int written = 0;
        QTimer writer;
        writer.setInterval(5);
        QObject::connect(&writer, &QTimer::timeout, [&] {
            file.write(written + 1 < parts ? QByteArray(16 * 1024, 'y') : QByteArray(16 * 1024, 'y') + "\n" + logLine(2));
            file.flush();
            if (++written == parts)
                writer.stop();
        });
        QElapsedTimer clock;
        clock.start();
        FrameMeter meter;
        meter.start();
        writer.start();
        const QString last = QString::fromLatin1(logLine(2)).trimmed();
        const bool complete = runUntil([&] { return lastLine(*o.controller) == last; }, 120000);
        const double totalMs = clock.nsecsElapsed() / 1e6;
        const double frameMs = meter.stopMs();
        report(complete && frameMs <= 250, "1 MiB line appended in 64 parts: all shown after %.1f ms, longest frame %.1f ms (goal <= 250 ms)%s",
               totalMs, frameMs, complete ? "" : " [not all parts arrived]");
    }

    QFile::remove(path);
    session.stopBus();
    return ok ? 0 : 2;
}
