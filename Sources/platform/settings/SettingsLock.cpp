#include "platform/settings/SettingsLock.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// How often the last write at exit looks again at another process's hold.
constexpr std::chrono::milliseconds kPoll{10};
// How long a thread queued for the lock stays in the kernel's queue between two looks at
// whether the program quits.
constexpr std::chrono::milliseconds kQueuedLook{100};

std::atomic<bool> g_quitting{false};

// While it lives, interrupts the blocking calls of the thread that made it every `interval`
// (a timer's signal, whose handler does nothing), so that a wait in the kernel can look up.
class WakeTimer {
public:
    explicit WakeTimer(std::chrono::milliseconds interval)
    {
        const int signal = wakeSignal();
        if (signal == 0)
            return;
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &wake, &m_mask);
        struct sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = signal;
        event._sigev_un._tid = ::gettid();
        struct itimerspec times {};
        times.it_value.tv_sec = times.it_interval.tv_sec = time_t(interval.count() / 1000);
        times.it_value.tv_nsec = times.it_interval.tv_nsec = long(interval.count() % 1000) * 1000000;
        if (::timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0) {
            ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
            return;
        }
        m_running = ::timer_settime(m_timer, 0, &times, nullptr) == 0;
        if (!m_running) {
            ::timer_delete(m_timer);
            ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        }
    }
    ~WakeTimer()
    {
        if (!m_running)
            return;
        // No signal comes after the delete; one still pending is taken on its return.
        ::timer_delete(m_timer);
        ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;
    bool running() const { return m_running; }

private:
    // A real-time signal nothing else in the programs uses, caught without SA_RESTART so
    // that the call it interrupts returns EINTR; 0 when it cannot be caught.
    static int wakeSignal()
    {
        static const int signal = [] {
            const int s = SIGRTMAX - 4;
            struct sigaction action {};
            action.sa_handler = [](int) {};
            sigemptyset(&action.sa_mask);
            return ::sigaction(s, &action, nullptr) == 0 ? s : 0;
        }();
        return signal;
    }

    timer_t m_timer {};
    sigset_t m_mask {};
    bool m_running = false;
};

// This process's threads at one lock file: whose turn it is, and who waits for theirs.
struct Turns {
    int users = 0;
    unsigned long long current = 0; // 0: no one's
    bool waitingForAnother = false; // the thread whose turn it is waits for another process's hold
    std::deque<unsigned long long> waiting;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<dev_t, ino_t>, Turns> files;
    unsigned long long lastTicket = 0;
};

// Never destroyed: the last write at exit runs after static objects are gone.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

} // namespace

SettingsLock::SettingsLock(const QString& path, Wait wait)
{
    const auto deadline = std::chrono::steady_clock::now() + Deadline;
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return;
    m_file = {st.st_dev, st.st_ino};
    if (!takeTurn(wait, deadline))
        return;
    // No other thread here asks the kernel for this lock now.
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return;
        }
        if (errno != EINTR)
            break;
    }
    m_busy = errno == EWOULDBLOCK;
    if (m_busy && wait != Wait::Never) {
        setWaitingForAnother(true);
        if (wait == Wait::Queued) {
            waitInQueue();
        } else {
            while (!m_held && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(kPoll);
                m_held = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
            }
        }
    }
    if (m_held)
        setWaitingForAnother(false);
    else
        passTurn(); // what the caller does without the lock holds no one here up
}

SettingsLock::~SettingsLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock, before the next thread here asks for it
    if (m_ticket == 0)
        return;
    passTurn();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.files.find(m_file);
    if (--it->second.users == 0)
        r.files.erase(it);
}

// Waits for this thread's turn at the lock file among this process's threads. False when it
// gave up first: at another process's hold that this thread may not wait for (busy then), or
// at the deadline.
bool SettingsLock::takeTurn(Wait wait, std::chrono::steady_clock::time_point deadline)
{
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    Turns& turns = r.files[m_file];
    ++turns.users;
    m_ticket = ++r.lastTicket;
    if (turns.current == 0 && turns.waiting.empty()) {
        turns.current = m_ticket;
        m_hasTurn = true;
        return true;
    }
    turns.waiting.push_back(m_ticket);
    for (;;) {
        if (turns.current == m_ticket) {
            m_hasTurn = true;
            return true;
        }
        if (turns.waitingForAnother && wait == Wait::Never) {
            m_busy = true;
            break;
        }
        if (wait == Wait::Awhile) {
            if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout && turns.current != m_ticket) {
                m_busy = turns.waitingForAnother;
                break;
            }
        } else {
            r.changed.wait(lock);
        }
    }
    turns.waiting.erase(std::find(turns.waiting.begin(), turns.waiting.end(), m_ticket));
    return false;
}

void SettingsLock::setWaitingForAnother(bool waiting)
{
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.files[m_file].waitingForAnother = waiting;
    }
    r.changed.notify_all();
}

// Gives the turn to the thread here that has waited longest for it.
void SettingsLock::passTurn()
{
    if (!m_hasTurn)
        return;
    m_hasTurn = false;
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        Turns& turns = r.files[m_file];
        turns.waitingForAnother = false;
        turns.current = 0;
        if (!turns.waiting.empty()) {
            turns.current = turns.waiting.front();
            turns.waiting.pop_front();
        }
    }
    r.changed.notify_all();
}

// Blocks in the kernel's queue for the lock, woken now and then to see whether the program
// quits; where no timer can wake it, polls instead.
void SettingsLock::waitInQueue()
{
    const WakeTimer timer(kQueuedLook);
    while (!g_quitting.load()) {
        if (::flock(m_fd, timer.running() ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return;
        }
        const int e = errno;
        if (e != EINTR && e != EWOULDBLOCK)
            break;
        if (!timer.running())
            std::this_thread::sleep_for(kPoll);
    }
    m_busy = false;
}

void SettingsLock::announceQuit()
{
    g_quitting.store(true);
}

bool SettingsLock::isQuitting()
{
    return g_quitting.load();
}

void SettingsLock::resumeAfterQuit()
{
    g_quitting.store(false);
}
