#pragma once

#include <condition_variable>
#include <mutex>

namespace tw::test {

// A point that work waits at while the gate is held: a test holds it to keep a handler or a
// queue busy at a known place, does what must happen meanwhile, then releases it.
// Header-only, so that benchmarks use it too.
class Gate {
public:
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    // Returns once the gate is not held.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_held; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
};

} // namespace tw::test
