// The screenshot folder watcher with the real recogniser (OVTWScreenshotController over the
// shipped screenshot-tool strings) on a real folder with real inotify events.
//
// BM_FolderEvent/N: the cost of one folder event with N entries in the folder: listing,
// diff against the previous listing and recognition of the one added screenshot, timed on
// the watcher's queue from the moment the event handler can start to the hand-off.
// Target: linear in N, at most 15 ms per event at 10,000 entries.
//
// BM_RenameToHandOffLatency: from the rename of a screenshot into place (the tool writes it
// under a hidden name first) to processScreenshotInfo being called, with 1,000 other files in
// the folder. Target: median at most 5 ms.
//
// BM_RenameBurst/500: 500 screenshots renamed into place at once, from the first rename to
// the last hand-off, with 1,000 other files in the folder.
//
// BM_WriterLook: one look at whether some process holds a file open for writing (a read
// lease taken and released), as the watcher takes it for a file created in place that has
// stayed unchanged for the settle time; with nobody and with a writer holding the file.
//
// BM_InPlaceBurst/200: 200 screenshots of a 5K screen (5120×2880 PNG) written in place under
// their final names and closed one after another, as a sync tool or a restored folder brings
// them, from the first write to the last hand-off. All must be handed on: the 30-second rule
// counts from each file's event, and the look at whether a file is whole decodes nothing.
//
// BM_WholeLook/N: the look at whether one closed N×(N×9/16) PNG is whole, as the watcher takes
// it at the writer's close. Target: at most 1 ms at 5120, and not growing with the pixel count.
#include "agent/OVTWVnodeFolderWatcher.h"
#include "core/AppUserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FileWriters.h"
#include "platform/images/ImageFileStructure.h"
#include "platform/system/SystemPaths.h"
#include "support/Gate.h"

#include <QCoreApplication>
#include <QDir>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QString g_root;

// Notes when the watcher hands a screenshot on.
class TimingProcessor : public ScreenshotProcessing {
public:
    void processScreenshotInfo(const ScreenshotInfoPtr&) override
    {
        std::lock_guard lock(m_mutex);
        m_handedOn = Clock::now();
        ++m_count;
        m_changed.notify_all();
    }
    // Waits for the count to pass `count`; the time of that hand-off.
    Clock::time_point waitBeyond(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count > count; });
        return m_handedOn;
    }
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // Waits up to `limit` for `count` hand-offs in all; false when they did not all come.
    bool waitFor(int count, std::chrono::seconds limit, Clock::time_point* last)
    {
        std::unique_lock lock(m_mutex);
        const bool all = m_changed.wait_for(lock, limit, [&] { return m_count >= count; });
        *last = m_handedOn;
        return all;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Clock::time_point m_handedOn;
    int m_count = 0;
};

void touch(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("png", 3);
}

// A screenshot-like PNG of the given width at 16:9: flat areas with windows and lines of
// text-sized marks, so that it compresses as a real one does.
const QByteArray& screenshotPng(int width)
{
    static std::mutex mutex;
    static std::map<int, QByteArray> made;
    std::lock_guard lock(mutex);
    QByteArray& bytes = made[width];
    if (!bytes.isEmpty())
        return bytes;
    QImage image(width, width * 9 / 16, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    for (int y = 0, row = 0; y < image.height(); y += 9, ++row)
        for (int x = (row * 37) % 23; x < image.width(); x += 11 + (x * 7 + row) % 13)
            painter.fillRect(x, y, 3 + (x + row) % 7, 5, QColor((x * 3) % 256, (row * 5) % 256, (x + row) % 256));
    painter.end();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A watched folder with `entries` files and a staging folder beside it on the same file
// system, from which screenshots are renamed into place (one event each).
struct Fixture {
    explicit Fixture(int entries)
    {
        static int serial = 0;
        folder = QStringLiteral("%1/watched-%2").arg(g_root).arg(++serial);
        staging = folder + QStringLiteral("-staging");
        QDir().mkpath(folder);
        QDir().mkpath(staging);
        for (int i = 0; i < entries; ++i)
            touch(QStringLiteral("%1/Document %2.txt").arg(folder).arg(i));
        AppUserDefaults::sharedScreencaptureDefaults().setObject(folder, QStringLiteral("location"));
        watcher = std::make_unique<OVTWVnodeFolderWatcher>(processor);
        if (!watcher->startWatching())
            std::fprintf(stderr, "could not start watching %s\n", qPrintable(folder));
    }
    ~Fixture()
    {
        watcher->stopWatching();
        watcher.reset();
        QDir(folder).removeRecursively();
        QDir(staging).removeRecursively();
    }
    // The next screenshot, written under a hidden name in the staging folder.
    QString stage()
    {
        const int n = next++;
        name = QStringLiteral("Screenshot 2026-12-15 at %1.%2.%3.png")
                   .arg(10 + n / 3600, 2, 10, QLatin1Char('0'))
                   .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(n % 60, 2, 10, QLatin1Char('0'));
        const QString hidden = staging + QStringLiteral("/.") + name + QStringLiteral("-Xa81");
        touch(hidden);
        return hidden;
    }
    void moveIntoPlace(const QString& hidden) { ::rename(QFile::encodeName(hidden).constData(), QFile::encodeName(folder + QLatin1Char('/') + name).constData()); }

    QString folder;
    QString staging;
    QString name;
    int next = 0;
    TimingProcessor processor;
    std::unique_ptr<OVTWVnodeFolderWatcher> watcher;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_FolderEvent(benchmark::State& state)
{
    const int entries = int(state.range(0));
    Fixture fixture(entries);
    std::vector<double> costs;
    for (auto _ : state) {
        const QString hidden = fixture.stage();
        const int before = fixture.processor.count();
        // Hold the queue so the event's delivery waits; time it from the moment it can run.
        tw::test::Gate gate;
        gate.hold();
        Clock::time_point start;
        fixture.watcher->queue().async([&] {
            gate.pass();
            start = Clock::now();
        });
        fixture.moveIntoPlace(hidden);
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the delivery is queued by now
        gate.release();
        const Clock::time_point end = fixture.processor.waitBeyond(before);
        fixture.watcher->queue().sync([] {});
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        costs.push_back(seconds * 1000.0);
    }
    state.counters["median_ms"] = median(costs);
    state.counters["us_per_1000_entries"] = median(costs) * 1000.0 * 1000.0 / entries;
    state.counters["handed_on"] = fixture.processor.count();
}

void BM_RenameToHandOffLatency(benchmark::State& state)
{
    Fixture fixture(1000);
    std::vector<double> latencies;
    for (auto _ : state) {
        const QString hidden = fixture.stage();
        fixture.watcher->queue().sync([] {}); // nothing in flight
        const int before = fixture.processor.count();
        const Clock::time_point start = Clock::now();
        fixture.moveIntoPlace(hidden);
        const Clock::time_point end = fixture.processor.waitBeyond(before);
        fixture.watcher->queue().sync([] {});
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1000.0);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = median(latencies);
    state.counters["p90_ms"] = latencies.empty() ? 0 : latencies[latencies.size() * 9 / 10];
    state.counters["handed_on"] = fixture.processor.count();
}

void BM_RenameBurst(benchmark::State& state)
{
    const int burst = int(state.range(0));
    Fixture fixture(1000);
    std::vector<double> costs;
    for (auto _ : state) {
        std::vector<std::pair<QString, QString>> staged;
        for (int i = 0; i < burst; ++i) {
            const QString hidden = fixture.stage();
            staged.emplace_back(hidden, fixture.name);
        }
        fixture.watcher->queue().sync([] {});
        const int before = fixture.processor.count();
        const Clock::time_point start = Clock::now();
        for (const auto& [hidden, name] : staged)
            ::rename(QFile::encodeName(hidden).constData(), QFile::encodeName(fixture.folder + QLatin1Char('/') + name).constData());
        const Clock::time_point end = fixture.processor.waitBeyond(before + burst - 1);
        fixture.watcher->queue().sync([] {});
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        costs.push_back(seconds * 1000.0);
    }
    state.counters["median_ms"] = median(costs);
    state.counters["handed_on"] = fixture.processor.count();
}

void BM_WriterLook(benchmark::State& state)
{
    const bool held = state.range(0) != 0;
    const QString path = g_root + QStringLiteral("/Screenshot looked at.png");
    touch(path);
    QFile writer(path);
    if (held)
        writer.open(QIODevice::Append);
    int writing = 0;
    for (auto _ : state)
        writing += FileWriters::ofFileAtPath(path) == FileWriters::State::Writing;
    state.counters["writing"] = benchmark::Counter(writing, benchmark::Counter::kAvgIterations);
    state.SetLabel(held ? "held open for writing" : "closed");
}

void BM_InPlaceBurst(benchmark::State& state)
{
    const int burst = int(state.range(0));
    const QByteArray& png = screenshotPng(5120);
    Fixture fixture(0);
    int handedOn = 0;
    for (auto _ : state) {
        fixture.watcher->queue().sync([] {});
        const int before = fixture.processor.count();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < burst; ++i) {
            fixture.stage(); // names the next screenshot
            QFile file(fixture.folder + QLatin1Char('/') + fixture.name);
            file.open(QIODevice::WriteOnly);
            file.write(png);
        }
        Clock::time_point end;
        fixture.processor.waitFor(before + burst, std::chrono::seconds(90), &end);
        fixture.watcher->queue().sync([] {});
        handedOn += fixture.processor.count() - before;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["handed_on_per_burst"] = benchmark::Counter(handedOn, benchmark::Counter::kAvgIterations);
    state.counters["png_kib"] = png.size() / 1024;
}

void BM_WholeLook(benchmark::State& state)
{
    const int width = int(state.range(0));
    const QString path = g_root + QStringLiteral("/Screenshot whole %1.png").arg(width);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(screenshotPng(width));
    file.close();
    int whole = 0;
    for (auto _ : state)
        whole += ImageFileStructure::isWhole(path);
    state.counters["whole"] = benchmark::Counter(whole, benchmark::Counter::kAvgIterations);
    state.counters["png_kib"] = file.size() / 1024;
}

BENCHMARK(BM_FolderEvent)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameToHandOffLatency)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameBurst)->Arg(500)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterLook)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InPlaceBurst)->Arg(200)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeLook)->Arg(1280)->Arg(5120)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // A private home, so the settings written here never reach the user's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tallywick-bench-XXXXXX"));
    const QByteArray h = home.path().toUtf8();
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("XDG_CACHE_HOME", h + "/.cache");
    qputenv("LANGUAGE", "en");
    QDir().mkpath(home.path() + QStringLiteral("/Desktop"));
    g_root = home.path();
    QCoreApplication app(argc, argv);
    SystemPaths::setCoreServicesFolder(QStringLiteral(TW_BUNDLE_DIR "/Contents/Resources/CoreServices"));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
