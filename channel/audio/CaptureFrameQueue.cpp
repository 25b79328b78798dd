#include "channel/audio/CaptureFrameQueue.h"

#include <algorithm>

namespace {

// Copies `count` samples (at most `capacity`) into a ring at `at`, in at most two runs: up to the ring's
// end, then from its start.
void copyIntoRing(std::int16_t* ring, int capacity, int at, const std::int16_t* samples, int count)
{
    const int first = std::min(count, capacity - at);
    std::copy_n(samples, first, ring + at);
    std::copy_n(samples + first, count - first, ring);
}

// Copies `count` samples (at most `capacity`) out of a ring from `at`, the same two runs the other way.
void copyOutOfRing(const std::int16_t* ring, int capacity, int at, std::int16_t* out, int count)
{
    const int first = std::min(count, capacity - at);
    std::copy_n(ring + at, first, out);
    std::copy_n(ring, count - first, out + first);
}

} // namespace

void CCaptureFrameQueue::drop(int count)
{
    m_head = (m_head + count) % kCapacity;
    m_size -= count;
}

void CCaptureFrameQueue::push(const std::int16_t* samples, int count)
{
    if (count <= 0) {
        return;
    }
    if (count > kCapacity) {
        samples += count - kCapacity;
        count = kCapacity;
    }
    const int excess = m_size + count - kCapacity;
    if (excess > 0) {
        drop(excess);
    }
    copyIntoRing(m_ring, kCapacity, (m_head + m_size) % kCapacity, samples, count);
    m_size += count;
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
    copyOutOfRing(m_ring, kCapacity, m_head, out, fresh);
    remember(out, fresh);
    drop(fresh);
    if (fresh > 0) {
        m_repeatPos = 0;
        m_repeated = 0;
    }
    conceal(out + fresh, count - fresh);
    drainSurplus(count);
}

void CCaptureFrameQueue::remember(const std::int16_t* samples, int count)
{
    if (count <= 0) {
        return;
    }
    // Only the newest frame's worth can stay.
    const int kept = std::min(count, kLastFrameSamples);
    copyIntoRing(m_last, kLastFrameSamples, m_lastNext, samples + count - kept, kept);
    m_lastNext = (m_lastNext + kept) % kLastFrameSamples;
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
