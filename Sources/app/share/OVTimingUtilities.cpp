#include "app/share/OVTimingUtilities.h"

#include <ctime>

namespace {

// Numerator and denominator from clock units to nanoseconds, read once per process.
struct Timebase {
    quint64 numer = 1;
    quint64 denom = 1;
};

const Timebase& timebase()
{
    static const Timebase base = [] {
        timespec resolution {};
        const int result = clock_getres(CLOCK_MONOTONIC, &resolution);
        if (result != 0)
            qFatal("KERN_SUCCESS == result");
        return Timebase{};
    }();
    if (base.denom == 0)
        qFatal("0 != sTimebaseInfo.denom");
    return base;
}

}  // namespace

quint64 OVTimingUtilities::absoluteTime()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Never 0, which marks a reading not taken.
    return quint64(now.tv_sec) * 1000000000ull + quint64(now.tv_nsec) + 1;
}

void OVTimingUtilities::start()
{
    m_startTime = absoluteTime();
}

void OVTimingUtilities::finish()
{
    if (m_startTime == 0)
        qFatal("0 != self.startTime");
    m_finishTime = absoluteTime();
}

double OVTimingUtilities::elapsedTime() const
{
    if (m_startTime == 0)
        qFatal("0 != self.startTime");
    if (m_finishTime == 0)
        qFatal("0 != self.finishTime");
    const Timebase& base = timebase();
    // Unsigned arithmetic, as the readings are; a finish before the start wraps like the clock would.
    const quint64 nanoseconds = (m_finishTime - m_startTime) * base.numer / base.denom;
    return double(nanoseconds) / 1000000000.0;
}
