/*
 * Keeps the largest interval between consecutive ticks of a 20 ms timer, measured on the steady
 * clock from construction; for example, ticks at 0, 20 and 320 ms give 300 ms.
 */
#include "support/EventLoopGaps.h"

#include <algorithm>

namespace tw::test {

EventLoopGaps::EventLoopGaps()
    : m_last(std::chrono::steady_clock::now())
{
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
        const auto now = std::chrono::steady_clock::now();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    });
    m_ticker.start(20);
}

} // namespace tw::test
