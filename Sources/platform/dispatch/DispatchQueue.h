#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// A serial queue with its own thread (GCD's role): tasks run one at a time, in order.
// The main queue runs its tasks on the Qt event loop of the main thread.
class DispatchQueue {
public:
    using Task = std::function<void()>;

    explicit DispatchQueue(QString label);
    // Runs what is already queued (not delayed tasks), then ends the thread.
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    static DispatchQueue& main();
    // A shared background queue for work of high priority (serial here).
    static DispatchQueue& globalHighPriority();
    // A shared background queue for work of background priority (serial here).
    static DispatchQueue& globalBackground();

    const QString& label() const { return m_label; }
    bool isCurrent() const;
    // The label of the queue the caller runs on, or the empty text.
    static QString currentLabel();

    void async(Task task);
    // Runs the task and waits for it; on the queue's own thread it runs at once.
    void sync(const Task& task);
    void after(std::chrono::milliseconds delay, Task task);
    void afterSeconds(double seconds, Task task);

private:
    struct MainTag {};
    explicit DispatchQueue(MainTag);
    void run();

    QString m_label;
    bool m_isMain = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    std::multimap<std::chrono::steady_clock::time_point, Task> m_delayed;
    bool m_stopping = false;
    std::thread m_thread;
};

// once-only initialisation: use a function-local static or std::call_once.
