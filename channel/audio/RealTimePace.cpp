#include "channel/audio/RealTimePace.h"

CRealTimePace::CRealTimePace(std::chrono::milliseconds frameTime, int burstFrames, Clock clock)
    : m_frameTime(frameTime), m_burst(frameTime * burstFrames), m_clock(std::move(clock))
{
}

bool CRealTimePace::admit()
{
    const auto now = m_clock();
    // A stream that paused, or one just starting, has earned no more than a burst.
    m_due = std::max(m_due, now - m_burst);
    if (m_due > now) {
        ++m_refused;
        return false;
    }
    m_due += m_frameTime;
    return true;
}
