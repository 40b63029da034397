#pragma once

#include <QTimer>

#include <chrono>

namespace tw::test {

// Measures how long this thread's event loop went without running a timer that ticks every
// 20 ms: a long gap means the thread waited on something.
class EventLoopGaps {
public:
    EventLoopGaps();
    void stop() { m_ticker.stop(); }
    qint64 longestMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(m_longest).count(); }

private:
    QTimer m_ticker;
    std::chrono::steady_clock::time_point m_last;
    std::chrono::steady_clock::duration m_longest{};
};

} // namespace tw::test
