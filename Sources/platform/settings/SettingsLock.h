#pragma once

#include <QString>
#include <chrono>
#include <utility>
#include <sys/types.h>

// The advisory lock (flock) on a domain's lock file, which every process that writes the
// domain holds around its read and write.
//
// This process's threads take their turns at one lock file among themselves first, in the
// order they came, and only the thread whose turn it is asks the kernel: a lock the kernel
// calls taken is always another process's. Whoever it is, a thread waits for this process's
// own hold of that lock file (a save), and for nothing that happens at another one; how long
// it waits for another process's hold depends on the thread (Wait).
class SettingsLock {
public:
    enum class Wait {
        Never,  // the application's main thread: gives up as soon as another process holds it
        Awhile, // the last write at exit: gives up once Deadline has passed, whoever holds it
        Queued, // other threads wait their turn, as the kernel queues them (a poll would starve
                // behind a busy writer), until the program quits
    };
    static constexpr std::chrono::milliseconds Deadline{2000};

    SettingsLock(const QString& path, Wait wait);
    ~SettingsLock(); // releases it
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    bool held() const { return m_held; }
    // Another process holds it, and this thread may not wait (longer). A queued wait that the
    // program's quit ended leaves the lock neither held nor busy, as does a lock file that
    // cannot be opened.
    bool busy() const { return !m_held && m_busy; }

    // For a program that is quitting: a queued wait stops (within a moment), later ones end at
    // once. Safe from any thread.
    static void announceQuit();
    static bool isQuitting();
    static void resumeAfterQuit();

private:
    bool takeTurn(Wait wait, std::chrono::steady_clock::time_point deadline);
    void setWaitingForAnother(bool waiting);
    void passTurn();
    void waitInQueue();

    int m_fd = -1;
    std::pair<dev_t, ino_t> m_file; // the lock file, as the kernel tells its locks apart
    unsigned long long m_ticket = 0; // this thread's place among this process's, once it has one
    bool m_hasTurn = false;
    bool m_held = false;
    bool m_busy = false;
};
