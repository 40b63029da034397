// The built TallywickAgent as a user runs it, measured from outside: a child process with a
// private HOME, XDG folders and session bus, watching a folder that screenshots are written
// into the way the screenshot tool writes them (hidden name first, then renamed into place).
//
//  1. Resident memory once monitoring runs, after 1,000 processed screenshots, and the growth.
//     Targets: under 40 MiB idle; at most 2 MiB growth.
//  2. Wake-ups while idle: voluntary + involuntary context switches of all the agent's
//     threads over an idle window. Target: none (only the hourly timer may wake it).
//  3. Time per screenshot from the rename into place to the renamed result existing, 200
//     sequential screenshots each: rename only, and rename + conversion to JPEG.
//
// Options (arguments or environment):
//   --idle-seconds=N   TW_BENCH_IDLE_SECONDS   idle window, default 60
//   --shots=N          TW_BENCH_SHOTS          screenshots for the memory run, default 1000
//   --latency-shots=N  TW_BENCH_LATENCY_SHOTS  screenshots per latency run, default 200
// Exit status 1 when a target is missed or a run fails.
#include "platform/settings/Preferences.h"
#include "support/PrivateSession.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Path under the bundle directory set at build time. main checks that it exists before any run,
// and every Agent forks and execs it directly.
const QString kAgentExecutable = QStringLiteral(TW_BUNDLE_DIR "/Contents/Helpers/TallywickAgent.app/Contents/MacOS/TallywickAgent");
// The settings domain the agent's options are written to. writeSettings rebuilds it before every
// agent launch.
const QString kSharedDomain = QStringLiteral("com.obrenvale.Tallywick");
// A second settings domain. Only its location key is written, and it points at the folder the
// current run fills with screenshots.
const QString kScreencaptureDomain = QStringLiteral("com.apple.screencapture");

// Reads an integer option: a command-line argument first, then the environment variable, then the
// fallback. Values from both sources are clamped to at least 1, so "--shots=0" and "--shots=abc"
// (atoi gives 0) both become 1. An empty environment variable falls through to the fallback.
int option(int argc, char** argv, const char* name, const char* env, int fallback)
{
    // The '=' is part of the prefix, so a bare "--shots" or "--shotsx=3" does not match. atoi
    // stops at the first non-digit, so "--shots=5x" yields 5.
    const std::string prefix = std::string("--") + name + "=";
    // The first matching argument wins and later repeats are ignored.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return std::max(1, std::atoi(argv[i] + prefix.size()));
    if (const char* v = std::getenv(env); v && *v)
        return std::max(1, std::atoi(v));
    return fallback;
}

// ---- the private environment: HOME, XDG folders and a session bus of our own ----

class PrivateSession {
public:
    // Fails when the helper could not make its folders. Otherwise it exports the helper's HOME and
    // XDG variables into this process, so every agent forked later inherits them. It then starts
    // the private bus and returns whether that worked.
    bool start()
    {
        if (!m_session.isValid())
            return false;
        m_session.exportEnvironment();
        // Forked agents inherit these, so the agent runs on the offscreen platform with no display
        // variables set.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        // Dropped once the private environment is exported, before writeSettings writes anything.
        Preferences::resetCache();
        return m_session.startBus();
    }

    QString path() const { return m_session.path(); }

    // Creates the folder and any parents under the session path. It returns the path even if
    // mkpath failed; such a failure shows later as takeScreenshot being unable to open its file.
    QString makeFolder(const QString& name) const
    {
        const QString folder = m_session.path() + "/" + name;
        QDir().mkpath(folder);
        return folder;
    }

private:
    // The session's path holds the agent output files and every screenshot folder of the bench.
    tw::test::PrivateSession m_session{QStringLiteral("tallywick-agentbench")};
};

// ---- settings ----

void setShared(const QString& key, const QVariant& value)
{
    // Only written here. writeSettings calls appSynchronize once, after all keys are set.
    Preferences::setAppValue(key, value, kSharedDomain);
}

// Rebuilds both settings domains from nothing before each agent launch. The files are deleted and
// the cache dropped, so no key from an earlier run, such as the JPEG extension, survives into the
// next. convert adds conversion to JPEG on top of renaming.
void writeSettings(const QString& folder, bool convert)
{
    QFile::remove(Preferences::domainPath(kSharedDomain));
    QFile::remove(Preferences::domainPath(kScreencaptureDomain));
    Preferences::resetCache();
    Preferences::setAppValue(QStringLiteral("location"), folder, kScreencaptureDomain);
    // Synchronized on its own because it lives in the other domain.
    Preferences::appSynchronize(kScreencaptureDomain);
    setShared(QStringLiteral("showTallywickWindow"), false);
    setShared(QStringLiteral("showMenuIcon"), false);
    setShared(QStringLiteral("allowAgentToRunInBackground"), true);
    setShared(QStringLiteral("autoRename"), true);
    setShared(QStringLiteral("autoRenameFormat"), QStringLiteral("Shot :$Counter4$"));
    // The counter restarts at zero for every run. Each run has its own folder, so reused numbers
    // land in different places.
    setShared(QStringLiteral("autoRenameCount"), QVariant(qlonglong(0)));
    setShared(QStringLiteral("autoReformat"), convert);
    if (convert)
        setShared(QStringLiteral("autoReformatExtension"), QStringLiteral("jpg"));
    // Automatic update checks on, the last one just made: the next is a day away and must not
    // wake the agent before.
    setShared(QStringLiteral("SUEnableAutomaticChecks"), true);
    // A file path that does not exist, so an update check, should one run, finds no feed.
    setShared(QStringLiteral("SUFeedURL"), QStringLiteral("file:///nonexistent/tallywick-bench-feed.xml"));
    setShared(QStringLiteral("SULastCheckTime"), QDateTime::currentDateTimeUtc());
    Preferences::appSynchronize(kSharedDomain);
}

// ---- the agent process ----

QString logFilePath()
{
    // The agent's log inside the private XDG data folder exported by PrivateSession::start.
    // waitUntilMonitoring and the failure report read it.
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tallywick/Logs/Tallywick log.txt");
}

// Reads the whole log on every call and returns an empty array while the file does not yet exist.
QByteArray logText()
{
    QFile f(logFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Agent {
public:
    ~Agent() { stop(); }

    // Forks and execs the agent with stdout and stderr sent to outputPath. It returns true as soon
    // as the fork succeeds; a failed exec only shows later, when exited() reaps the child's exit
    // code 127.
    bool start(const QString& outputPath)
    {
        // Removed first so that waitUntilMonitoring cannot find the "Location:" line of an earlier
        // agent in the same log.
        QFile::remove(logFilePath());
        // Encoded before the fork, so the child only calls open, dup2, execv and _exit.
        const QByteArray exe = QFile::encodeName(kAgentExecutable);
        const QByteArray out = QFile::encodeName(outputPath);
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            // O_CLOEXEC closes this descriptor at exec, while the copies made by dup2 stay open as
            // stdout and stderr. If the open fails, the child keeps the bench's own streams.
            const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
            // execv returns only on failure. _exit then ends the child without running the
            // parent's atexit handlers or flushing its inherited stdio buffers.
            char* const args[] = {const_cast<char*>(exe.constData()), nullptr};
            ::execv(exe.constData(), args);
            ::_exit(127);
        }
        return true;
    }

    // Monitoring runs once the watcher has logged its settings ("Location: ...").
    bool waitUntilMonitoring(std::chrono::milliseconds timeout = 20s)
    {
        // Polls the log every 20 ms and stops early if the child has ended, so a failed exec costs
        // one poll rather than the whole timeout.
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (logText().contains("Location:"))
                return true;
            if (exited())
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Reaps the child without blocking. Once it is reaped m_pid is 0, so later calls to stop() and
    // exited() return at once.
    bool exited()
    {
        if (m_pid <= 0)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            return true;
        }
        return false;
    }

    // SIGTERM, then SIGKILL when it does not end within 10 s; the exit code, -1 when killed.
    int stop()
    {
        // Nothing to stop when the agent was never started or was already reaped; this is reported
        // as exit code 0.
        if (m_pid <= 0)
            return 0;
        ::kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + 10s;
        int status = 0;
        while (Clock::now() < deadline) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                // Returns the exit code after a normal exit and -1 after death by a signal, which
                // includes the SIGTERM itself when the agent does not handle it.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        return -1;
    }

    pid_t pid() const { return m_pid; }

private:
    // 0 means there is no child to manage. start stores the fork result here, which is negative
    // when the fork failed.
    pid_t m_pid = 0;
};

// ---- /proc readings ----

QByteArray readProc(const QString& path)
{
    // Empty when the process or thread is already gone; statusField then reports -1.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A "Name:   123 kB" field of a status file, in kB (-1 when absent).
long long statusField(const QByteArray& status, const QByteArray& name)
{
    // Example: "VmRSS:\t   5120 kB" matches "VmRSS" followed by ':'. trimmed leaves "5120 kB",
    // whose first space-separated field is 5120.
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Figures in MiB, converted from the kB values in /proc status.
struct Memory {
    double rssMiB = 0, anonMiB = 0, fileMiB = 0;
    int threads = 0;
};

Memory memoryOf(pid_t pid)
{
    const QByteArray status = readProc(QStringLiteral("/proc/%1/status").arg(pid));
    Memory m;
    // Dividing by 1024 turns kB into MiB: 40,960 kB gives 40.00 MiB, the idle limit. A missing
    // field gives -1/1024, just below zero.
    m.rssMiB = double(statusField(status, "VmRSS")) / 1024.0;
    m.anonMiB = double(statusField(status, "RssAnon")) / 1024.0;
    m.fileMiB = double(statusField(status, "RssFile")) / 1024.0;
    m.threads = int(statusField(status, "Threads"));
    return m;
}

// name is the thread's comm name. switches is its voluntary plus involuntary total at the moment
// of reading.
struct ThreadSwitches {
    QString name;
    long long switches = 0;
};

// Context switches per thread id (voluntary + involuntary).
std::map<int, ThreadSwitches> switchesOf(pid_t pid)
{
    std::map<int, ThreadSwitches> result;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    // Each task directory is one thread of the process.
    for (const QString& tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readProc(taskDir + "/" + tid + "/status");
        const long long v = statusField(status, "voluntary_ctxt_switches");
        const long long n = statusField(status, "nonvoluntary_ctxt_switches");
        // A thread that ended between the listing and the read has no status file. It is skipped
        // rather than counted as -1.
        if (v < 0 || n < 0)
            continue;
        result[tid.toInt()] = {QString::fromUtf8(readProc(taskDir + "/" + tid + "/comm")).trimmed(), v + n};
    }
    return result;
}

// Sum over every thread in one snapshot. main subtracts two such sums to get the switches made
// between them.
long long total(const std::map<int, ThreadSwitches>& switches)
{
    long long sum = 0;
    for (const auto& [tid, t] : switches)
        sum += t.switches;
    return sum;
}

// ---- screenshots ----

// A screenshot-like picture: a grainy photo-like desktop, windows with title bars and rows of
// "text" (short dark runs), so it compresses like a real one rather than like a flat fill.
QByteArray screenshotPng(int width, int height)
{
    // Every pixel is covered by the gradient fill before the grain loop reads it back.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient desktop(0, 0, width, height);
    desktop.setColorAt(0, QColor(40, 70, 120));
    desktop.setColorAt(1, QColor(150, 90, 140));
    p.fillRect(image.rect(), desktop);
    // Fixed seed: each call with the same size draws the same numbers and yields identical bytes.
    std::mt19937 random(1440900);
    auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // A photographic wallpaper does not compress: grain over the whole desktop.
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Red and green share one offset and blue gets its own. Each offset lies between -18
            // and 18, and the result is clamped to 0–255.
            const int grain = uniform(-18, 18);
            row[x] = qRgb(std::clamp(qRed(row[x]) + grain, 0, 255), std::clamp(qGreen(row[x]) + grain, 0, 255),
                          std::clamp(qBlue(row[x]) + uniform(-18, 18), 0, 255));
        }
    }
    // A 24-pixel light bar across the top, painted over the grain.
    p.fillRect(0, 0, width, 24, QColor(236, 236, 236));
    for (int w = 0; w < 4; ++w) {
        // Places a random window: its left edge in the left half and its top between 30 px and
        // halfway down. Each side is a third to a half of the picture, so a window can run past
        // the right or bottom edge, where the painter clips it.
        const QRect window(uniform(0, width / 2), uniform(30, height / 2), uniform(width / 3, width / 2), uniform(height / 3, height / 2));
        // A translucent shadow offset 4 px right and down. It is drawn before the window, so only
        // its edge shows.
        p.fillRect(window.adjusted(4, 4, 4, 4), QColor(0, 0, 0, 60));
        p.fillRect(window, QColor(250, 250, 250));
        p.fillRect(window.x(), window.y(), window.width(), 28, QColor(222, 222, 222));
        // Text rows every 18 px, starting 40 px below the window top and so below the 28-pixel
        // title bar.
        for (int y = window.y() + 40; y < window.bottom() - 12; y += 18) {
            for (int x = window.x() + 12; x < window.right() - 40;) {
                // Runs are 12–60 px wide and 9 px high, with gaps of 5–9 px. They continue until
                // 40 px from the window's right edge.
                const int run = uniform(12, 60);
                p.fillRect(x, y, run, 9, QColor(uniform(20, 90), uniform(20, 90), uniform(20, 90)));
                x += run + uniform(5, 9);
            }
        }
        p.setBrush(QColor(uniform(0, 255), uniform(0, 255), uniform(0, 255)));
        p.setPen(Qt::NoPen);
        p.drawEllipse(window.center(), window.width() / 8, window.height() / 8);
    }
    // Painting must end before the image is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoded into memory once. main reuses these bytes for every screenshot of a run.
    image.save(&buffer, "PNG");
    return bytes;
}

// A distinct screenshot-tool name for every serial number.
QString screenshotName(int serial)
{
    // The serial counts seconds: 3725 gives hour 1, minute 2 and second 5, zero-padded to
    // "01.02.05". Names repeat after 86,400 serials because the hour wraps at 24.
    return QStringLiteral("Screenshot 2026-12-15 at %1.%2.%3.png")
        .arg((serial / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg((serial / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(serial % 60, 2, 10, QLatin1Char('0'));
}

// Written under a hidden name, then renamed into place: the moment the agent can see it.
bool takeScreenshot(const QString& folder, const QString& name, const QByteArray& png)
{
    // The hidden name starts with a dot and ends in "-tmp". It begins with neither "Screenshot "
    // nor "Shot ", so countFolder and ResultWatch ignore it.
    const QByteArray hidden = QFile::encodeName(folder + "/." + name + "-tmp");
    const QByteArray final = QFile::encodeName(folder + "/" + name);
    const int fd = ::open(hidden.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A single write must take the whole PNG. A short write counts as a failure, and the file is
    // then not renamed.
    const bool written = ::write(fd, png.constData(), size_t(png.size())) == png.size();
    ::close(fd);
    // The rename stays within one folder, so the complete file appears under its final name in a
    // single step.
    return written && ::rename(hidden.constData(), final.constData()) == 0;
}

// A result is a renamed file: the "Shot " prefix plus the run's extension. In the JPEG run, a
// renamed PNG is therefore not counted.
bool isResult(const QString& name, const QString& extension)
{
    return name.startsWith(QStringLiteral("Shot ")) && name.endsWith(extension);
}

struct FolderCount {
    int results = 0;
    int pending = 0; // screenshots not yet renamed
};

// QDir::Files without QDir::Hidden leaves out the dot-named temporary files. Any name that is
// neither a result nor a "Screenshot " original is counted in neither field.
FolderCount countFolder(const QString& folder, const QString& extension)
{
    FolderCount c;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        if (isResult(name, extension))
            ++c.results;
        else if (name.startsWith(QStringLiteral("Screenshot ")))
            ++c.pending;
    }
    return c;
}

// Done only when enough results exist and no unrenamed original remains, polled every 5 ms. For
// example, with results = 3 and a folder holding three results plus one "Screenshot " file, it
// keeps waiting.
bool waitForResults(const QString& folder, const QString& extension, int results, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const FolderCount c = countFolder(folder, extension);
        if (c.results >= results && c.pending == 0)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Watches a folder for results appearing (created, linked or moved in).
class ResultWatch {
public:
    // Non-blocking, so read never waits and the waiting is left to poll. IN_CREATE catches files
    // created in the folder, and IN_MOVED_TO catches files renamed into it.
    explicit ResultWatch(const QString& folder)
    {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~ResultWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Both the inotify instance and the watch on the folder must exist.
    bool isValid() const { return m_fd >= 0 && m_watch >= 0; }

    // Waits for one result; the time it was seen, or nothing on timeout.
    std::optional<Clock::time_point> waitForResult(const QString& extension, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        // Aligned for inotify_event so that records can be read in place.
        alignas(struct inotify_event) char buffer[16 * 1024];
        for (;;) {
            // The remaining time is recomputed on every pass. Events for other names and
            // interrupted polls therefore still end at the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd pfd{m_fd, POLLIN, 0};
            // poll gives 0 on timeout and a negative value when interrupted. Both loop back to the
            // deadline check, which returns nullopt once time is up.
            if (::poll(&pfd, 1, int(left.count())) <= 0)
                continue;
            // The time is taken as soon as poll reports data, before the read and the name checks,
            // so parsing adds nothing to the figure.
            const auto seen = Clock::now();
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            bool found = false;
            for (const char* p = buffer; length > 0 && p < buffer + length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(p);
                // Each record is the fixed header plus len bytes of padded name. Advancing by both
                // steps through the records packed into one read.
                p += sizeof(struct inotify_event) + event->len;
                // Events with no name, or for other names such as the hidden file or the
                // "Screenshot " original, are consumed and ignored.
                if (event->len > 0 && isResult(QFile::decodeName(event->name), extension))
                    found = true;
            }
            if (found)
                return seen;
        }
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

// Nearest-rank percentile computed on a copy. With 200 values, 0.5 gives the 100th smallest and
// 0.95 the 190th. With one value, any fraction returns that value, and empty input gives 0.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const size_t rank = size_t(std::max(1.0, std::ceil(fraction * double(values.size()))));
    return values[std::min(rank, values.size()) - 1];
}

// ---- report ----

struct Report {
    // Count of missed targets plus failed runs. main exits with 1 when it is not zero.
    int missed = 0;
    void target(const char* what, bool pass, const QString& figure)
    {
        // One table row under the header that main prints: target, figure and verdict.
        std::printf("  %-52s %-18s %s\n", what, figure.toUtf8().constData(), pass ? "PASS" : "MISS");
        if (!pass)
            ++missed;
    }
    void failure(const QString& what)
    {
        std::printf("  FAILED: %s\n", what.toUtf8().constData());
        ++missed;
    }
};

void printMemory(const char* label, const Memory& m)
{
    std::printf("  %-28s VmRSS %7.2f MiB  (anon %6.2f, file %6.2f)  threads %d\n", label, m.rssMiB, m.anonMiB, m.fileMiB, m.threads);
}

// ---- the runs ----

struct LatencyResult {
    // ok stays false when the run failed. The times are then left at zero and not printed.
    bool ok = false;
    double medianMs = 0, p95Ms = 0, maxMs = 0;
};

// Starts a fresh agent on a folder of its own and times the screenshots one at a time. serial is
// passed by reference so screenshot names never repeat across all runs of the program.
LatencyResult measureLatency(PrivateSession& session, const QString& label, bool convert, const QByteArray& png, int shots,
                             int& serial, Report& report)
{
    LatencyResult result;
    const QString folder = session.makeFolder(QStringLiteral("latency-%1").arg(label));
    writeSettings(folder, convert);
    Agent agent;
    if (!agent.start(session.path() + "/agent-" + label + ".out") || !agent.waitUntilMonitoring()) {
        report.failure(QStringLiteral("the agent did not start monitoring (%1)").arg(label));
        return result;
    }
    // Gives the start-up work that runs shortly after launch time to finish before the first
    // timing.
    std::this_thread::sleep_for(500ms);
    const QString extension = convert ? QStringLiteral(".jpg") : QStringLiteral(".png");
    // Created after start-up, so only events caused by this run's screenshots reach it.
    ResultWatch watch(folder);
    if (!watch.isValid()) {
        report.failure(QStringLiteral("cannot watch %1").arg(folder));
        return result;
    }
    std::vector<double> ms;
    for (int i = 0; i < shots; ++i) {
        // Timing starts before the hidden file is written, so each figure includes writing the PNG
        // as well as the agent's work.
        const auto start = Clock::now();
        if (!takeScreenshot(folder, screenshotName(serial++), png)) {
            report.failure(QStringLiteral("cannot write a screenshot into %1").arg(folder));
            return result;
        }
        const auto seen = watch.waitForResult(extension, 15s);
        if (!seen) {
            report.failure(QStringLiteral("screenshot %1 of the %2 run was not processed within 15 s").arg(i + 1).arg(label));
            return result;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*seen - start).count());
        // The conversion removes the original after placing the result; let it finish so the
        // next measurement starts from a quiet agent.
        if (!waitForResults(folder, extension, i + 1, 15s)) {
            report.failure(QStringLiteral("the original of screenshot %1 (%2) was not removed").arg(i + 1).arg(label));
            return result;
        }
    }
    // Stopped explicitly here. On the early returns above, the Agent destructor stops it instead.
    agent.stop();
    result.ok = true;
    result.medianMs = percentile(ms, 0.5);
    result.p95Ms = percentile(ms, 0.95);
    // ms holds exactly one entry per shot here, so at least one entry, since option clamps every
    // count to 1 or more.
    result.maxMs = *std::max_element(ms.begin(), ms.end());
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int idleSeconds = option(argc, argv, "idle-seconds", "TW_BENCH_IDLE_SECONDS", 60);
    const int memoryShots = option(argc, argv, "shots", "TW_BENCH_SHOTS", 1000);
    const int latencyShots = option(argc, argv, "latency-shots", "TW_BENCH_LATENCY_SHOTS", 200);

    PrivateSession session;
    // Set up before QCoreApplication is constructed, so the private environment is already in
    // place for it and for every child forked later.
    if (!session.start()) {
        std::fprintf(stderr, "AgentBench: cannot make the private session (folders or dbus-daemon)\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    if (!QFile::exists(kAgentExecutable)) {
        std::fprintf(stderr, "AgentBench: the agent is not built: %s\n", qPrintable(kAgentExecutable));
        return 1;
    }

    Report report;
    int serial = 0;
    // Both pictures are made once. The small one serves the memory and rename runs, and the large
    // one the conversion run.
    const QByteArray smallPng = screenshotPng(320, 200);
    const QByteArray largePng = screenshotPng(1440, 900);

    std::printf("AgentBench: %s\n", qPrintable(kAgentExecutable));

    // 1 + 2: memory and idle wake-ups of one agent.
    {
        std::printf("\n[memory and idle] %d screenshots (rename only, %lld-byte 320x200 PNGs), idle window %d s\n",
                    memoryShots, (long long)smallPng.size(), idleSeconds);
        const QString folder = session.makeFolder(QStringLiteral("memory"));
        writeSettings(folder, false);
        Agent agent;
        // Measured from just before the fork to the first poll that finds the log line, so the
        // figure has a resolution of about 20 ms.
        const auto launched = Clock::now();
        if (!agent.start(session.path() + "/agent-memory.out") || !agent.waitUntilMonitoring()) {
            report.failure(QStringLiteral("the agent did not start monitoring; its log:\n") + QString::fromUtf8(logText()));
        } else {
            std::printf("  start-up to monitoring:      %.0f ms\n",
                        std::chrono::duration<double, std::milli>(Clock::now() - launched).count());
            // Let the start-up work that runs a moment after launch finish first.
            std::this_thread::sleep_for(2s);
            // Baseline for the growth target and the idle memory limit.
            const Memory idle = memoryOf(agent.pid());
            printMemory("after start-up:", idle);

            // Sampled before and after the idle window, with no screenshots written in between.
            const auto before = switchesOf(agent.pid());
            std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
            const auto after = switchesOf(agent.pid());
            const long long wakeups = total(after) - total(before);
            // Scaled to one minute: 3 switches in a 20 s window give 9.0 per minute.
            const double perMinute = double(wakeups) * 60.0 / double(idleSeconds);
            QStringList names;
            for (const auto& [tid, t] : after)
                names << t.name;
            std::printf("  idle %d s: %lld context switches over %zu threads [%s] (%.1f per minute)\n", idleSeconds, wakeups,
                        after.size(), qPrintable(names.join(", ")), perMinute);
            // Only threads whose count changed are listed. A thread that was not in the first
            // snapshot counts from zero.
            for (const auto& [tid, t] : after) {
                const auto b = before.find(tid);
                const long long delta = t.switches - (b == before.end() ? 0 : b->second.switches);
                if (delta != 0)
                    std::printf("    thread %d (%s): %lld\n", tid, qPrintable(t.name), delta);
            }

            // Screenshots are written 50 at a time, and after each batch the bench waits until
            // every shot so far is renamed. For example, 120 shots go as 50, 50 and 20, with waits
            // for 50, 100 and 120 results.
            const int batch = 50;
            bool processed = true;
            for (int done = 0; done < memoryShots && processed;) {
                const int n = std::min(batch, memoryShots - done);
                for (int i = 0; i < n; ++i)
                    takeScreenshot(folder, screenshotName(serial++), smallPng);
                done += n;
                // Each batch gets 60 s. On a timeout the loop stops, and the growth target below
                // is not judged.
                processed = waitForResults(folder, QStringLiteral(".png"), done, 60s);
                if (!processed)
                    report.failure(QStringLiteral("only %1 of %2 screenshots were processed")
                                       .arg(countFolder(folder, QStringLiteral(".png")).results).arg(done));
            }
            std::this_thread::sleep_for(1s);
            const Memory loaded = memoryOf(agent.pid());
            printMemory(qPrintable(QStringLiteral("after %1 screenshots:").arg(memoryShots)), loaded);

            // A second idle look after the work: nothing may keep ticking once it is done.
            const int afterSeconds = std::min(idleSeconds, 10);
            const long long s0 = total(switchesOf(agent.pid()));
            std::this_thread::sleep_for(std::chrono::seconds(afterSeconds));
            const long long afterWork = total(switchesOf(agent.pid())) - s0;
            std::printf("  idle %d s after the work: %lld context switches\n", afterSeconds, afterWork);

            const int code = agent.stop();
            std::printf("  agent exit code: %d\n", code);

            std::printf("\n  %-52s %-18s %s\n", "target", "figure", "");
            report.target("resident memory after start-up < 40 MiB", idle.rssMiB < 40.0,
                          QString::asprintf("%.2f MiB", idle.rssMiB));
            // Growth is judged only when every screenshot was processed; a timeout was already
            // counted as a failure.
            if (processed)
                report.target(qPrintable(QStringLiteral("growth after %1 screenshots <= 2 MiB").arg(memoryShots)),
                              loaded.rssMiB - idle.rssMiB <= 2.0, QString::asprintf("%+.2f MiB", loaded.rssMiB - idle.rssMiB));
            // Any switch at all is a miss, whatever perMinute rounds to.
            report.target("idle wake-ups per minute == 0", wakeups == 0, QString::asprintf("%.1f /min", perMinute));
            report.target("wake-ups in the idle time after the work == 0", afterWork == 0,
                          QString::asprintf("%lld in %d s", afterWork, afterSeconds));
        }
    }

    // 3: time per screenshot, rename only and rename + JPEG conversion.
    std::printf("\n[time per screenshot] %d sequential screenshots per run, rename into place -> result exists\n", latencyShots);
    // serial carries on from the memory run, so screenshot names stay distinct in every folder.
    const LatencyResult rename = measureLatency(session, QStringLiteral("rename"), false, smallPng, latencyShots, serial, report);
    if (rename.ok)
        std::printf("  %-44s median %7.2f ms  p95 %7.2f ms  max %7.2f ms\n",
                    qPrintable(QStringLiteral("rename only (320x200 PNG, %1 bytes):").arg(smallPng.size())), rename.medianMs,
                    rename.p95Ms, rename.maxMs);
    const LatencyResult convert = measureLatency(session, QStringLiteral("jpeg"), true, largePng, latencyShots, serial, report);
    if (convert.ok)
        std::printf("  %-44s median %7.2f ms  p95 %7.2f ms  max %7.2f ms\n",
                    qPrintable(QStringLiteral("rename + JPEG (1440x900 PNG, %1 bytes):").arg(largePng.size())), convert.medianMs,
                    convert.p95Ms, convert.maxMs);

    std::printf("\nAgentBench: %s\n", report.missed == 0 ? "all targets met" : "targets missed or runs failed");
    // Exits with 1 when any target was missed or any run failed, including failures inside
    // measureLatency.
    return report.missed == 0 ? 0 : 1;
}
