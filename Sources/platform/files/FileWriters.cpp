#include "platform/files/FileWriters.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_leasesUnavailable{false};
std::function<void()> g_whileLeaseHeld;

void ignoreLeaseBreak(int) {}

// A writer that opens the file while the lease is held sends its holder SIGIO, whose default
// is to end the process. A handler (not SIG_IGN, which children would inherit across exec)
// takes it; SA_RESTART keeps the calls it interrupts going. A handler someone else installed
// is left alone.
void handleLeaseBreaks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
            return;
        struct sigaction action {};
        action.sa_handler = ignoreLeaseBreak;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGIO, &action, nullptr);
    });
}

} // namespace

FileWriters::State FileWriters::ofFileAtPath(const QString& path)
{
    if (path.isEmpty() || g_leasesUnavailable.load(std::memory_order_relaxed))
        return State::Unknown;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // Looked at before opening: opening a FIFO or a device has effects of its own.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return State::Unknown;
    // Non-blocking, so that a file under another's write lease is refused instead of waiting
    // for that lease to break; checked again through the descriptor for an item swapped in.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return State::Unknown;
    State state = State::Unknown;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        handleLeaseBreaks();
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
            if (g_whileLeaseHeld)
                g_whileLeaseHeld();
            // A writer that opened the file meanwhile has begun to break the lease, which then
            // no longer reads as a read lease.
            const int lease = ::fcntl(fd, F_GETLEASE);
            state = lease == F_RDLCK ? State::None : lease >= 0 ? State::Writing : State::Unknown;
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        } else if (errno == EAGAIN) {
            state = State::Writing;
        }
    }
    ::close(fd);
    return state;
}

void FileWriters::setLeasesUnavailableForTesting(bool unavailable)
{
    g_leasesUnavailable = unavailable;
}

void FileWriters::setWhileLeaseHeldForTesting(std::function<void()> hook)
{
    g_whileLeaseHeld = std::move(hook);
}
