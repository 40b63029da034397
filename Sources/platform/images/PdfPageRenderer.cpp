/*
 * Renders one PDF page in a forked child, so that a page that draws for too long, or crashes the
 * library, can be ended without ending this process. render maps anonymous shared memory and
 * forks. The child draws into that memory, stores the pixel format and a done flag, and exits. The
 * parent waits for the child, the deadline or the cancel pipe. On timeout or cancellation it kills
 * and reaps the child; otherwise it wraps the shared pixels in the returned QImage. The time limit
 * and the cancelled flag are process-wide atomics that any thread may set.
 */
#include "platform/images/PdfPageRenderer.h"

#include <QPdfDocument>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<double> g_timeLimit{5.0};
std::atomic<bool> g_cancelled{false};

// Readable once cancelAll() has written to it, which wakes every wait at once. Made once and
// never closed.
struct CancelPipe {
    // Both ends stay -1 if pipe2 fails. poll ignores a negative descriptor, so cancellation is
    // then seen only through g_cancelled.
    int readEnd = -1;
    int writeEnd = -1;
};

const CancelPipe& cancelPipe()
{
    // The function-local static is initialised once, even under concurrent first calls. O_NONBLOCK
    // keeps cancelAll's write and the test drain from blocking.
    static const CancelPipe pipe = [] {
        CancelPipe p;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            p.readEnd = fds[0];
            p.writeEnd = fds[1];
        }
        return p;
    }();
    return pipe;
}

// What the child leaves at the start of the shared memory, before the pixel rows.
struct SharedHeader {
    std::int32_t format;
    // The child sets this to 1 only after every row is copied. render sets it to 0 before forking,
    // so a child that dies midway leaves 0.
    std::int32_t done;
};

// The pixels are drawn into this mapping by the child and then handed to the QImage that
// this process returns, without a copy.
struct SharedMemory {
    void* base = MAP_FAILED;
    size_t size = 0;
    explicit SharedMemory(size_t bytes) : size(bytes)
    {
        base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    }
    ~SharedMemory()
    {
        if (base != MAP_FAILED)
            ::munmap(base, size);
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    bool ok() const { return base != MAP_FAILED; }
    SharedHeader* header() const { return static_cast<SharedHeader*>(base); }
    uchar* pixels() const { return static_cast<uchar*>(base) + sizeof(SharedHeader); }
};

[[noreturn]] void drawInChild(QPdfDocument& document, int page, const QSize& pixels, const SharedMemory& memory)
{
    // Only this thread lives on in the child: it touches the document and the shared memory,
    // and leaves without running any of the parent's exit work. Signals take their default
    // action, so the parent's handlers (terminate, crash report) never run here.
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGPIPE})
        ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    QImage image = document.render(page, pixels);
    if (image.isNull() || image.size() != pixels)
        ::_exit(1);
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Rows are copied one at a time because the rendered image's scan lines may be padded, while
    // the shared buffer is packed at width * 4 bytes.
    const size_t row = size_t(pixels.width()) * 4;
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(memory.pixels() + row * size_t(y), image.constScanLine(y), row);
    memory.header()->format = std::int32_t(image.format());
    memory.header()->done = 1;
    ::_exit(0);
}

} // namespace

namespace {

enum class Wait { Exited, TimedOut, Cancelled };

// Waits for the child to end, the deadline or a cancellation. Without pidfds (old kernels)
// the child's state is polled.
Wait waitForChild(pid_t pid, int* status, std::chrono::steady_clock::time_point deadline)
{
    // This returns -1 where pidfd_open is missing. Only the cancel pipe is then polled, with a 20
    // ms timeout between waitpid checks.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    Wait result = Wait::TimedOut;
    for (;;) {
        const pid_t ended = ::waitpid(pid, status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            result = Wait::Exited;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result = Wait::TimedOut;
            break;
        }
        pollfd fds[2] = {{cancelPipe().readEnd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // With a pidfd, poll wakes as soon as the child exits, and otherwise at least once a
        // second; the next waitpid then reaps the child.
        const int timeout = pidfd >= 0 ? int(std::min<long long>(left.count(), 1000)) : 20;
        const int n = ::poll(fds, pidfd >= 0 ? 2 : 1, timeout);
        // Waiters never drain the cancel pipe, so once it has been written it wakes this wait and
        // every other one.
        if (n > 0 && (fds[0].revents & POLLIN)) {
            result = Wait::Cancelled;
            break;
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    // On timeout or cancellation the child is killed and then reaped, retrying on EINTR.
    if (result != Wait::Exited) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
        }
    }
    return result;
}

void setOutcome(PdfPageRenderer::Outcome* out, PdfPageRenderer::Outcome value)
{
    if (out)
        *out = value;
}

} // namespace

QImage PdfPageRenderer::render(QPdfDocument& document, int page, const QSize& pixels, Outcome* outcome)
{
    setOutcome(outcome, Outcome::Failed);
    if (pixels.isEmpty())
        return {};
    if (g_cancelled.load()) {
        setOutcome(outcome, Outcome::Cancelled);
        return {};
    }
    const size_t row = size_t(pixels.width()) * 4;
    auto memory = std::make_unique<SharedMemory>(sizeof(SharedHeader) + row * size_t(pixels.height()));
    if (!memory->ok())
        return {};
    memory->header()->done = 0;

    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(qint64(std::max(0.0, g_timeLimit.load()) * 1000));
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0)
        drawInChild(document, page, pixels, *memory);

    int status = 0;
    switch (waitForChild(pid, &status, deadline)) {
    case Wait::TimedOut:
        setOutcome(outcome, Outcome::TimedOut);
        return {};
    case Wait::Cancelled:
        setOutcome(outcome, Outcome::Cancelled);
        return {};
    case Wait::Exited:
        break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !memory->header()->done)
        return {};
    const auto format = QImage::Format(memory->header()->format);
    // The format comes from memory the child wrote. It is accepted only if it is a real enum value
    // with 32 bits per pixel, matching the width * 4 stride passed to QImage.
    if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats || QImage::toPixelFormat(format).bitsPerPixel() != 32)
        return {};
    // Ownership passes to the image. Its cleanup function deletes the SharedMemory, which unmaps
    // the pixels once no QImage uses them.
    SharedMemory* mapping = memory.release();
    QImage image(mapping->pixels(), pixels.width(), pixels.height(), qsizetype(row), format,
                 [](void* m) { delete static_cast<SharedMemory*>(m); }, mapping);
    if (image.isNull())
        return {};
    setOutcome(outcome, Outcome::Rendered);
    return image;
}

double PdfPageRenderer::timeLimit()
{
    return g_timeLimit.load();
}

void PdfPageRenderer::setTimeLimit(double seconds)
{
    g_timeLimit.store(seconds);
}

void PdfPageRenderer::cancelAll()
{
    g_cancelled.store(true);
    if (cancelPipe().writeEnd >= 0) {
        const char c = 1;
        // One byte is enough to make the read end readable for every waiter. A full pipe or a
        // failed write is ignored because the flag is already set.
        [[maybe_unused]] const ssize_t n = ::write(cancelPipe().writeEnd, &c, 1);
    }
}

bool PdfPageRenderer::isCancelled()
{
    return g_cancelled.load();
}

void PdfPageRenderer::resumeAfterCancelForTesting()
{
    char buffer[64];
    // Reads until the nonblocking pipe is empty, so later waits are not woken at once.
    while (cancelPipe().readEnd >= 0 && ::read(cancelPipe().readEnd, buffer, sizeof buffer) > 0) {
    }
    g_cancelled.store(false);
}
