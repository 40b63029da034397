// Conversion of a Retina-size screenshot PNG to the other formats: in process (ImageSource +
// ImageDestination, what the pipeline's rename-with-conversion does) against ImageMagick's
// convert on the same file, side by side. Also the GIF encoder's peak memory beyond the
// decoded image, measured by counting every heap allocation while it runs.
//
// Targets: each in-process conversion at most 0.5 of ImageMagick's time (JPEG at most 0.35);
// the GIF encoder under 4 bytes per pixel over the decoded image; the identity checks that
// make a conversion remove only the file it read at most 2 % of the fastest conversion.
#include "platform/files/FileIdentity.h"
#include "platform/images/GifWriter.h"
#include "platform/images/ImageDestination.h"
#include "platform/images/ImageSource.h"

#include "../tests/support/ImageFixtures.cpp"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment handed unchanged to the spawned ImageMagick, so it sees the same
// variables as the benchmark.
extern char** environ;

// ---- heap accounting: the process's malloc family, counted while tracking is on ----
extern "C" {
// glibc's own allocator entry points. The overrides below call these to reach the real allocator
// without calling back into themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Atomic because allocations can come from any thread the encoder or Qt uses while tracking is on.
std::atomic<bool> g_tracking{false};
std::atomic<long long> g_current{0};
std::atomic<long long> g_peak{0};

// Adds or subtracts the block's usable size, not the requested size, so the totals follow what the
// allocator really hands out. Null pointers and calls while tracking is off are ignored.
inline void count(void* p, long long sign)
{
    if (!p || !g_tracking.load(std::memory_order_relaxed))
        return;
    // fetch_add returns the value before the change, so adding the delta again gives the running
    // total after it.
    const long long now = g_current.fetch_add(sign * (long long)malloc_usable_size(p)) + sign * (long long)malloc_usable_size(p);
    long long peak = g_peak.load(std::memory_order_relaxed);
    // Raises the peak only while the new total exceeds it. compare_exchange_weak reloads `peak` on
    // failure, so a higher value stored by another thread ends the loop.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

// Resets before enabling, so the peak is net growth from this moment. Blocks allocated earlier,
// such as the decoded image, are not in it, and freeing them drives the total below zero.
void startTracking()
{
    g_current = 0;
    g_peak = 0;
    g_tracking = true;
}

long long stopTracking()
{
    g_tracking = false;
    return g_peak.load();
}
} // namespace

extern "C" {
// Defining the malloc family here replaces it for the whole process, so allocations made inside Qt
// and the image libraries are counted too.
void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    count(p, 1);
    return p;
}
void free(void* p)
{
    count(p, -1);
    __libc_free(p);
}
void* calloc(size_t n, size_t size)
{
    void* p = __libc_calloc(n, size);
    count(p, 1);
    return p;
}
void* realloc(void* old, size_t n)
{
    // The old block is subtracted before realloc, while its usable size can still be read.
    count(old, -1);
    void* p = __libc_realloc(old, n);
    // If realloc fails with a nonzero size, the old block is still live and is counted back. With
    // size zero and a null result, nothing is added.
    count(p ? p : (n ? old : nullptr), 1);
    return p;
}
void* memalign(size_t alignment, size_t n)
{
    void* p = __libc_memalign(alignment, n);
    count(p, 1);
    return p;
}
// Routed through memalign so each aligned block is counted once.
void* aligned_alloc(size_t alignment, size_t n)
{
    return memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    // On failure ENOMEM is returned and *out is left untouched.
    void* p = memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

constexpr QSize kScreenshotSize(2880, 1800);
const char* const kImageMagick = "/usr/bin/convert-im6.q16";

// One output format: the type identifier and properties for ImageDestination, and the matching
// ImageMagick options, kept side by side so both sides write comparable files.
struct Target {
    const char* name;
    QString uti;
    const char* extension;
    QVariantMap properties;
    QStringList imageMagickOptions;
};

// Static so the lambdas registered in main can hold references to its elements for the whole run.
const std::vector<Target>& targets()
{
    static const std::vector<Target> t = {
        {"JPEG", kUTTypeJPEG, "jpg", {}, {}},
        {"TIFF", kUTTypeTIFF, "tiff", {{kCGImagePropertyTIFFDictionary, QVariantMap{{kCGImagePropertyTIFFCompression, 5}}}}, {"-compress", "LZW"}},
        {"BMP", kUTTypeBMP, "bmp", {}, {}},
        {"GIF", kUTTypeGIF, "gif", {}, {}},
        // Debian's ImageMagick policy forbids the "PDF" coder name; "EPDF" is the same PDF writer.
        {"PDF", kUTTypePDF, "pdf", {}, {}},
    };
    return t;
}

// One temporary directory shared by every benchmark, kept until the process exits.
QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Writes the screenshot-like PNG on the first call only. Later calls return the cached path.
QString sourcePath()
{
    static const QString path = [] {
        const QString p = workDir().path() + "/Screen Shot 2880x1800.png";
        tw::fixtures::writeImage(tw::fixtures::screenshotLikeImage(kScreenshotSize), p, "png", 144);
        return p;
    }();
    return path;
}

// Decodes image 0 of the PNG and writes it in the target format. Returns false if either side
// cannot be created, otherwise the result of finalize.
bool convertInProcess(const Target& t, const QString& out)
{
    auto source = ImageSource::createWithURL(QUrl::fromLocalFile(sourcePath()));
    if (!source)
        return false;
    auto destination = ImageDestination::createWithURL(QUrl::fromLocalFile(out), t.uti);
    if (!destination)
        return false;
    destination->addImageFromSource(*source, 0, t.properties);
    return destination->finalize();
}

bool convertWithImageMagick(const Target& t, const QString& out)
{
    // The QByteArrays stay alive in `args`, because `argv` holds raw pointers into them. `args`
    // must not grow after the pointers are taken.
    std::vector<QByteArray> args = {kImageMagick, QFile::encodeName(sourcePath())};
    for (const QString& o : t.imageMagickOptions)
        args.push_back(o.toUtf8());
    args.push_back((t.uti == kUTTypePDF ? QByteArray("EPDF:") : QByteArray()) + QFile::encodeName(out));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The executable is given by absolute path, so no PATH search takes place. Success needs both
    // a spawn and a zero exit status.
    if (posix_spawn(&pid, kImageMagick, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void runConversion(benchmark::State& state, const Target& t, bool inProcess)
{
    const QString out = workDir().path() + QStringLiteral("/out-%1.%2").arg(inProcess ? "tw" : "im").arg(t.extension);
    // Writes the source PNG before the timed loop, so its creation is never part of the first
    // iteration.
    sourcePath();
    QFile::remove(out);
    for (auto _ : state) {
        if (!(inProcess ? convertInProcess(t, out) : convertWithImageMagick(t, out))) {
            state.SkipWithError("conversion failed");
            return;
        }
        // Reading the size and removing the output are left out of the timing. Each conversion
        // then starts with no existing file, and the counter ends up holding the last output's
        // size.
        state.PauseTiming();
        state.counters["bytes"] = double(QFileInfo(out).size());
        QFile::remove(out);
        state.ResumeTiming();
    }
}

void BM_GifEncoderPeakMemory(benchmark::State& state)
{
    // Decoded before tracking starts, so the image's own memory is not part of the encoder peak.
    const QImage image = ImageSource::createWithURL(QUrl::fromLocalFile(sourcePath()))->createImageAtIndex(0);
    // 2880 × 1800 gives 5,184,000 pixels. The printout takes the decoded image as 4 bytes per
    // pixel, about 20.7 MB.
    const double pixels = double(image.width()) * image.height();
    double encoderPeak = 0, finalizePeak = 0;
    GifWriter::Statistics stats;
    for (auto _ : state) {
        QFile out(workDir().path() + "/peak.gif");
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        startTracking();
        GifWriter::write(image, &out, nullptr, &stats);
        encoderPeak = double(stopTracking());
        out.close();
        QFile::remove(out.fileName());

        // The whole conversion for comparison: PNG decode (the decoded image itself) + encoder.
        startTracking();
        // Index 3 of targets() is the GIF entry.
        convertInProcess(targets()[3], workDir().path() + "/peak2.gif");
        finalizePeak = double(stopTracking());
        QFile::remove(workDir().path() + "/peak2.gif");
    }
    // Computed from the last iteration; main registers this benchmark with a single iteration.
    state.counters["encoder_peak_bytes_per_pixel"] = encoderPeak / pixels;
    state.counters["conversion_peak_bytes_per_pixel"] = finalizePeak / pixels;
    state.counters["palette"] = stats.paletteSize;
    std::printf("GIF encoder: peak %.0f bytes over the %.0f-byte decoded image = %.3f bytes per pixel (target < 4); "
                "whole conversion peak %.2f bytes per pixel (decoded image 4.00 of it); palette %d colours%s\n",
                encoderPeak, pixels * 4, encoderPeak / pixels, finalizePeak / pixels, stats.paletteSize,
                stats.exactColours ? " (exact)" : "");
}

// What a conversion adds to keep to the file it read: the source's identity before reading,
// and again right before the removal. A move across file systems adds three descriptor
// readings and one more path reading.
void BM_IdentityChecks(benchmark::State& state, bool move)
{
    const QString path = sourcePath();
    // The descriptor is opened once, outside the timed loop, so only the identity readings are
    // measured. It is -1 when no move is measured.
    const int fd = move ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC) : -1;
    bool unchanged = true;
    for (auto _ : state) {
        const FileIdentity before = FileIdentity::ofItemAtPath(path);
        if (move) {
            const FileIdentity opened = FileIdentity::ofDescriptor(fd);
            unchanged = unchanged && FileIdentity::ofDescriptor(fd).isUnchanged(opened)
                && FileIdentity::ofDescriptor(fd).isUnchanged(before);
        }
        unchanged = unchanged && FileIdentity::ofItemAtPath(path).isUnchanged(before);
        // Keeps the identity calls from being optimised away.
        benchmark::DoNotOptimize(unchanged);
    }
    if (fd >= 0)
        ::close(fd);
    if (!unchanged)
        state.SkipWithError("the file changed");
}

// Keeps each run's mean real time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints the normal table first. Then, for plain iteration runs only (aggregates are skipped),
    // it stores real time per iteration under the run's full name.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets QGuiApplication start without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The ImageMagick benchmarks are registered only when the executable can be run.
    const bool haveImageMagick = ::access(kImageMagick, X_OK) == 0;
    for (const Target& t : targets()) {
        benchmark::RegisterBenchmark((std::string("Convert/InProcess/") + t.name).c_str(),
                                     [&t](benchmark::State& s) { runConversion(s, t, true); })
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
        if (haveImageMagick)
            benchmark::RegisterBenchmark((std::string("Convert/ImageMagick/") + t.name).c_str(),
                                         [&t](benchmark::State& s) { runConversion(s, t, false); })
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("IdentityChecks/Conversion", [](benchmark::State& s) { BM_IdentityChecks(s, false); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("IdentityChecks/MoveAcrossFileSystems", [](benchmark::State& s) { BM_IdentityChecks(s, true); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("GifEncoderPeakMemory", BM_GifEncoderPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The map is ordered, so this returns the first stored name that starts with the prefix, or
    // end() if none does.
    auto find = [&](const std::string& prefix) {
        for (auto it = reporter.seconds.begin(); it != reporter.seconds.end(); ++it)
            if (it->first.rfind(prefix, 0) == 0)
                return it;
        return reporter.seconds.end();
    };
    // Zero means no in-process result was found, and the identity comparison is skipped.
    double fastest = 0;
    for (const Target& t : targets()) {
        // The trailing slash matches only names that continue with a further segment, such as the
        // settings the library appends to the name.
        const auto a = find(std::string("Convert/InProcess/") + t.name + "/");
        if (a != reporter.seconds.end() && (fastest == 0 || a->second < fastest))
            fastest = a->second;
    }
    if (fastest > 0) {
        std::printf("\nIdentity checks against the fastest in-process conversion (%.1f ms):\n", fastest * 1e3);
        for (const char* name : {"IdentityChecks/Conversion", "IdentityChecks/MoveAcrossFileSystems"}) {
            const auto c = find(name);
            if (c == reporter.seconds.end())
                continue;
            // For example, 20 µs against a fastest conversion of 40 ms gives 0.05 %, within 2 %.
            const double share = c->second / fastest * 100;
            std::printf("  %-36s %8.2f us  %.4f %%  (target <= 2 %%) %s\n", name, c->second * 1e6, share,
                        share <= 2 ? "met" : "MISSED");
        }
    }

    if (!haveImageMagick) {
        std::printf("%s is missing: no ratios\n", kImageMagick);
        return 0;
    }
    std::printf("\nIn-process / ImageMagick time, 2880x1800 screenshot PNG:\n");
    for (const Target& t : targets()) {
        const auto a = find(std::string("Convert/InProcess/") + t.name + "/");
        const auto b = find(std::string("Convert/ImageMagick/") + t.name + "/");
        if (a == reporter.seconds.end() || b == reporter.seconds.end())
            continue;
        // For example, 70 ms in process against 250 ms for ImageMagick gives 0.28, which meets
        // JPEG's 0.35.
        const double target = std::string(t.name) == "JPEG" ? 0.35 : 0.5;
        const double ratio = a->second / b->second;
        std::printf("  %-5s %8.1f ms vs %8.1f ms  ratio %.2f  (target <= %.2f) %s\n", t.name, a->second * 1e3,
                    b->second * 1e3, ratio, target, ratio <= target ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}
