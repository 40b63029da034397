/*
 * Serial task queues. Each non-main queue owns one worker thread running run(). That loop moves
 * delayed tasks that have come due into the task list, runs tasks one at a time in order with the
 * mutex released, and sleeps on the condition variable until it is woken or the earliest delay is
 * due. The main queue has no thread and hands tasks to the QCoreApplication's event loop. A
 * thread-local pointer records which queue's worker is running, for isCurrent and currentLabel.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {
// Set only by run on a worker thread; null on every other thread, including the application's.
thread_local const DispatchQueue* t_currentQueue = nullptr;
}

DispatchQueue::DispatchQueue(QString label)
    : m_label(std::move(label))
{
    // Started last, so the label and the other members are already initialised when run begins.
    m_thread = std::thread([this] { run(); });
}

// No worker is started; m_thread stays empty and is not joinable.
DispatchQueue::DispatchQueue(MainTag)
    : m_label(QStringLiteral("com.apple.main-thread")), m_isMain(true)
{
}

DispatchQueue::~DispatchQueue()
{
    // The main queue has no worker to stop.
    if (m_isMain)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        // A task that destroys its own queue runs on the worker thread, and joining itself would
        // deadlock, so the thread is detached instead.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

DispatchQueue& DispatchQueue::main()
{
    // The shared queues are created on first use and never deleted.
    static DispatchQueue* queue = new DispatchQueue(MainTag{});
    return *queue;
}

DispatchQueue& DispatchQueue::globalHighPriority()
{
    static DispatchQueue* queue = new DispatchQueue(QStringLiteral("com.apple.root.user-initiated-qos"));
    return *queue;
}

DispatchQueue& DispatchQueue::globalBackground()
{
    static DispatchQueue* queue = new DispatchQueue(QStringLiteral("com.apple.root.background-qos"));
    return *queue;
}

bool DispatchQueue::isCurrent() const
{
    if (m_isMain) {
        QCoreApplication* app = QCoreApplication::instance();
        // The main queue is current only on the application's thread, and never before an
        // application exists.
        return app && QThread::currentThread() == app->thread();
    }
    return t_currentQueue == this;
}

QString DispatchQueue::currentLabel()
{
    if (t_currentQueue)
        return t_currentQueue->label();
    if (main().isCurrent())
        return main().label();
    return {};
}

void DispatchQueue::async(Task task)
{
    if (m_isMain) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void DispatchQueue::sync(const Task& task)
{
    // A task sent to its own queue runs inline, since waiting for itself would never finish.
    if (isCurrent()) {
        task();
        return;
    }
    if (m_isMain) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, task, Qt::BlockingQueuedConnection);
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    // The locals captured by reference stay alive because this call does not return until done is
    // set.
    async([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void DispatchQueue::after(std::chrono::milliseconds delay, Task task)
{
    if (m_isMain) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // Negative delays become 0. The timer is started by a queued call so that it belongs to
        // the application's thread.
        const int ms = int(std::max<std::chrono::milliseconds::rep>(0, delay.count()));
        QMetaObject::invokeMethod(app, [app, ms, task = std::move(task)]() mutable {
            QTimer::singleShot(ms, app, std::move(task));
        }, Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    m_wake.notify_one();
}

void DispatchQueue::afterSeconds(double seconds, Task task)
{
    // The delay is truncated to milliseconds: 1.5 gives 1500 and 0.0004 gives 0.
    after(std::chrono::milliseconds(qint64(seconds * 1000.0)), std::move(task));
}

void DispatchQueue::run()
{
    t_currentQueue = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Due delayed tasks join the end of the list, behind tasks already queued.
        while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
            m_tasks.push_back(std::move(m_delayed.begin()->second));
            m_delayed.erase(m_delayed.begin());
        }
        if (!m_tasks.empty()) {
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        // Stopping is checked only when no task is ready, so tasks queued before destruction still
        // run; delayed tasks not yet due are dropped.
        if (m_stopping)
            break;
        // A spurious wake-up only runs the loop again.
        if (m_delayed.empty())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, m_delayed.begin()->first);
    }
    t_currentQueue = nullptr;
}
