#include "channel/audio/CaptureFrameQueue.h"

#include <algorithm>

void CCaptureFrameQueue::drop(int count)
{
    m_head = (m_head + count) % kCapacity;
    m_size -= count;
}

void CCaptureFrameQueue::push(const std::int16_t* samples, int count)
{
    if (count > kCapacity) {
        samples += count - kCapacity;
        count = kCapacity;
    }
    const int excess = m_size + count - kCapacity;
    if (excess > 0) {
        drop(excess);
    }
    for (int i = 0; i < count; ++i) {
        m_ring[(m_head + m_size) % kCapacity] = samples[i];
        ++m_size;
    }
}

void CCaptureFrameQueue::keepNewest(int count)
{
    if (m_size > count) {
        drop(m_size - std::max(count, 0));
    }
    m_lowWater = kCapacity;
    m_windowRead = 0;
}

void CCaptureFrameQueue::read(std::int16_t* out, int count)
{
    const int fresh = std::min(count, m_size);
    for (int i = 0; i < fresh; ++i) {
        const std::int16_t sample = m_ring[(m_head + i) % kCapacity];
        out[i] = sample;
        m_last[m_lastNext] = sample;
        m_lastNext = (m_lastNext + 1) % kLastFrameSamples;
    }
    drop(fresh);
    if (fresh > 0) {
        m_repeatPos = 0;
        m_repeated = 0;
    }
    conceal(out + fresh, count - fresh);
    drainSurplus(count);
}

void CCaptureFrameQueue::conceal(std::int16_t* out, int count)
{
    for (int i = 0; i < count; ++i) {
        if (m_repeated < kMaxRepeatSamples) {
            out[i] = m_last[(m_lastNext + m_repeatPos) % kLastFrameSamples];
            m_repeatPos = (m_repeatPos + 1) % kLastFrameSamples;
            ++m_repeated;
        } else {
            out[i] = 0;
        }
    }
}

void CCaptureFrameQueue::drainSurplus(int count)
{
    m_lowWater = std::min(m_lowWater, m_size);
    m_windowRead += count;
    if (m_windowRead < kDrainWindowSamples) {
        return;
    }
    // m_size is at least m_lowWater, so the skip never leaves less than the target.
    const int surplus = m_lowWater - kTargetSamples;
    if (surplus > 0) {
        drop(std::min(surplus, kDrainStepSamples));
    }
    m_lowWater = kCapacity;
    m_windowRead = 0;
}
