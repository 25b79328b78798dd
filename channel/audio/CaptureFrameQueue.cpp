#include "channel/audio/CaptureFrameQueue.h"

#include <algorithm>

int CCaptureFrameQueue::limit() const
{
    return std::min(kCapacity, std::max(m_readSize, kLastFrameSamples) + kSlackSamples);
}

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
    const int excess = m_size + count - limit();
    if (excess > 0) {
        drop(std::min(excess, m_size));
    }
    for (int i = 0; i < count; ++i) {
        m_ring[(m_head + m_size) % kCapacity] = samples[i];
        ++m_size;
    }
    // A push larger than the limit (never from the stream) keeps only its newest part.
    if (m_size > limit()) {
        drop(m_size - limit());
    }
}

void CCaptureFrameQueue::read(std::int16_t* out, int count)
{
    m_readSize = std::min(count, kCapacity);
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
    for (int i = fresh; i < count; ++i) {
        if (m_repeated < kMaxRepeatSamples) {
            out[i] = m_last[(m_lastNext + m_repeatPos) % kLastFrameSamples];
            m_repeatPos = (m_repeatPos + 1) % kLastFrameSamples;
            ++m_repeated;
        } else {
            out[i] = 0;
        }
    }
}
