#pragma once

#include <QtGlobal>

// A stopwatch over the monotonic clock. Misuse (finish before start, elapsed time before both
// readings) is a programming error and stops the program.
class OVTimingUtilities {
public:
    void start();
    void finish();
    double elapsedTime() const;

    quint64 startTime() const { return m_startTime; }
    quint64 finishTime() const { return m_finishTime; }
    // Test seam: readings taken by hand.
    void setReadings(quint64 start, quint64 finish)
    {
        m_startTime = start;
        m_finishTime = finish;
    }

    // The clock's reading now, in its own units (nanoseconds here).
    static quint64 absoluteTime();

private:
    quint64 m_startTime = 0;
    quint64 m_finishTime = 0;
};
