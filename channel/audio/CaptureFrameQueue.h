#pragma once

#include "channel/audio/SkypeAudioFormat.h"

#include <cstdint>

// The 8 kHz audio received from the client, waiting for the engine's send tick, which may ask for any whole
// number of 10 ms. The client's clock and the engine's drift apart and TCP delivers in bursts, so:
// - the queue keeps at most one read's worth plus kSlackSamples, dropping the oldest audio beyond that, which
//   bounds the delay a burst can add;
// - when it runs dry, the last 20 ms delivered is played again, for at most kMaxRepeatSamples in a row, and
//   then silence: a client that stopped sending or went away must not turn into an endless buzz.
// Not thread-safe: its owner locks.
class CCaptureFrameQueue {
public:
    static constexpr int kCapacity = 2048;         // 256 ms
    static constexpr int kSlackSamples = 320;      // 40 ms of jitter beyond one read
    static constexpr int kMaxRepeatSamples = 480;  // 60 ms
    static constexpr int kLastFrameSamples = skypeaudio::kEngineFrameSamples;

    void push(const std::int16_t* samples, int count);
    // Fills exactly `count` samples: queued audio first, then the repeat, then silence.
    void read(std::int16_t* out, int count);
    int queued() const { return m_size; }

private:
    void drop(int count);
    int limit() const;

    std::int16_t m_ring[kCapacity] = {};
    int m_head = 0; // oldest queued sample
    int m_size = 0;
    int m_readSize = skypeaudio::kEngineFrameSamples;

    // The latest samples delivered, as a ring: m_lastNext is both the next place to write and the oldest.
    std::int16_t m_last[kLastFrameSamples] = {};
    int m_lastNext = 0;
    int m_repeatPos = 0;
    int m_repeated = 0;
};
