#include "platform/frameworks/CrashReporter.h"

#include "platform/base/Log.h"
#include "platform/system/SystemPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Everything the signal handler touches is prepared here beforehand: fixed buffers, no
// allocation, and only async-signal-safe calls (open, write, close, backtrace after a warm-up,
// clock_gettime, getpid, sigaction, raise) at crash time.
constexpr size_t PathCapacity = 4096;
constexpr size_t ValuesCapacity = 16384;

struct ValuesBuffer {
    char text[ValuesCapacity];
    size_t length;
};

// Two buffers: writers fill the idle one and then publish it, so the handler never reads a
// half-written text.
ValuesBuffer g_values[2];
std::atomic<int> g_activeValues{0};

char g_folder[PathCapacity];     // the reports folder
char g_processName[256];         // file-name stem and header line
std::atomic<bool> g_handling{false};

constexpr int FatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};
struct sigaction g_previous[sizeof(FatalSignals) / sizeof(FatalSignals[0])];

// An alternate stack, so a stack overflow can still be reported.
constexpr size_t AltStackSize = 64 * 1024;
alignas(16) char g_altStack[AltStackSize];

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
    }
}

void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Decimal digits of a number into `out` (at least 21 bytes); returns the length.
size_t formatUnsigned(unsigned long long value, char* out)
{
    char digits[21];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return n;
}

void writeNumber(int fd, unsigned long long value)
{
    char text[24];
    writeAll(fd, text, formatUnsigned(value, text));
}

// Appends `text` to the fixed buffer `out`; false when it does not fit.
bool appendText(char* out, size_t capacity, size_t& used, const char* text)
{
    const size_t length = std::strlen(text);
    if (used + length >= capacity)
        return false;
    std::memcpy(out + used, text, length);
    used += length;
    out[used] = '\0';
    return true;
}

int openReport()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char path[PathCapacity + 512];
    size_t used = 0;
    path[0] = '\0';
    char seconds[24];
    char pid[24];
    formatUnsigned((unsigned long long)now.tv_sec, seconds);
    formatUnsigned((unsigned long long)getpid(), pid);
    if (!appendText(path, sizeof path, used, g_folder) || !appendText(path, sizeof path, used, "/")
        || !appendText(path, sizeof path, used, g_processName) || !appendText(path, sizeof path, used, " crash ")
        || !appendText(path, sizeof path, used, seconds) || !appendText(path, sizeof path, used, "-")
        || !appendText(path, sizeof path, used, pid) || !appendText(path, sizeof path, used, ".crash"))
        return -1;
    // The folder is made at start; make it once more in case it was removed since.
    ::mkdir(g_folder, 0700);
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void writeReport(int sig)
{
    const int fd = openReport();
    if (fd < 0)
        return;
    writeText(fd, "Crash report of ");
    writeText(fd, g_processName);
    writeText(fd, "\nProcess ID: ");
    writeNumber(fd, (unsigned long long)getpid());
    writeText(fd, "\nSignal: ");
    writeNumber(fd, (unsigned long long)sig);
    writeText(fd, " (");
    writeText(fd, signalName(sig));
    writeText(fd, ")\n\nCustom values:\n");
    const ValuesBuffer& values = g_values[g_activeValues.load(std::memory_order_acquire)];
    writeAll(fd, values.text, values.length);
    writeText(fd, "\nBacktrace:\n");
    void* frames[128];
    const int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void fatalSignalHandler(int sig, siginfo_t*, void*)
{
    // A second fault while reporting goes straight to the previous action.
    if (!g_handling.exchange(true))
        writeReport(sig);
    for (size_t i = 0; i < sizeof(FatalSignals) / sizeof(FatalSignals[0]); ++i) {
        if (FatalSignals[i] == sig) {
            sigaction(sig, &g_previous[i], nullptr);
            break;
        }
    }
    // Returning re-runs a faulting instruction under the previous action; a raised signal
    // (abort) has to be raised again.
    raise(sig);
}

QString currentProcessName()
{
    QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    if (name.isEmpty())
        name = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), -1);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name.isEmpty() ? QStringLiteral("Tallywick") : name;
}

// One report line per pair: a backslash, a line break or another control character in a
// key or value is written as an escape, so that no value can add lines of its own.
QByteArray escapedForReport(const QString& text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (u < 0x20 || u == 0x7F)
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

void copyInto(char* out, size_t capacity, const QByteArray& text)
{
    const size_t length = std::min(size_t(text.size()), capacity - 1);
    std::memcpy(out, text.constData(), length);
    out[length] = '\0';
}

} // namespace

CrashReporter& CrashReporter::sharedInstance()
{
    static CrashReporter reporter;
    return reporter;
}

bool CrashReporter::isValidAPIKey(const QString& apiKey)
{
    if (apiKey.size() != 40)
        return false;
    for (QChar c : apiKey) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

QString CrashReporter::reportsFolder()
{
    return SystemPaths::logsFolder();
}

bool CrashReporter::startWithAPIKey(const QString& apiKey, Error* error)
{
    std::lock_guard lock(m_mutex);
    if (m_started) {
        setError(error, Error(NSPOSIXErrorDomain, EALREADY));
        return false;
    }
    if (!isValidAPIKey(apiKey)) {
        OVLogInfo("Crash reporting is off: the build has no valid service key");
        setError(error, Error(NSPOSIXErrorDomain, EINVAL));
        return false;
    }
    m_apiKey = apiKey;

    const QString folder = reportsFolder();
    QDir().mkpath(folder);
    const QByteArray folderBytes = QFile::encodeName(folder);
    if (size_t(folderBytes.size()) >= PathCapacity) {
        setError(error, Error::posix(ENAMETOOLONG, folder));
        return false;
    }
    copyInto(g_folder, sizeof g_folder, folderBytes);
    copyInto(g_processName, sizeof g_processName, QFile::encodeName(currentProcessName()));
    rebuildReportText();

    // The first backtrace() loads the unwinder; do it now, not inside the handler.
    void* warmUp[4];
    backtrace(warmUp, 4);

    stack_t altStack{};
    altStack.ss_sp = g_altStack;
    altStack.ss_size = sizeof g_altStack;
    sigaltstack(&altStack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = fatalSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof(FatalSignals) / sizeof(FatalSignals[0]); ++i)
        sigaction(FatalSignals[i], &action, &g_previous[i]);
    m_started = true;
    return true;
}

bool CrashReporter::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

void CrashReporter::setObjectValue(const QString& value, const QString& key)
{
    std::lock_guard lock(m_mutex);
    if (value.isNull())
        m_values.remove(key);
    else
        m_values.insert(key, value);
    rebuildReportText();
}

QMap<QString, QString> CrashReporter::customValues() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

void CrashReporter::rebuildReportText()
{
    // Called with m_mutex held: one writer at a time fills the idle buffer.
    const int idle = 1 - g_activeValues.load(std::memory_order_relaxed);
    ValuesBuffer& buffer = g_values[idle];
    size_t used = 0;
    buffer.text[0] = '\0';
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const QByteArray line = "  " + escapedForReport(it.key()) + ": " + escapedForReport(it.value()) + "\n";
        if (!appendText(buffer.text, sizeof buffer.text, used, line.constData())) {
            appendText(buffer.text, sizeof buffer.text, used, "  (further values left out)\n");
            break;
        }
    }
    buffer.length = used;
    g_activeValues.store(idle, std::memory_order_release);
}
