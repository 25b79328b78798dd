#pragma once

#include "channel/audio/SkypeAudioFormat.h"

#include <cstdint>

// The 8 kHz audio received from the client, waiting for the engine's send tick, which may ask for any whole
// number of 10 ms. The client's clock and the engine's drift apart, TCP delivers in bursts, and on a loaded
// machine either side's thread may be held up and then make up for it all at once, so:
// - a push keeps everything up to kCapacity: a burst is the audio that a held-up reader is about to ask for,
//   and only beyond kCapacity (which bounds the memory and the delay) is the oldest audio dropped. The engine's
//   send tick makes up for up to a second it was held, and it fills each slot it makes up for from here: a
//   shorter queue would have dropped the audio of the first slots and left the last ones silence;
// - the delay a burst leaves standing is drained on the read side, gradually: when the audio left after each
//   read over kDrainWindowSamples of reads never fell to kTargetSamples, at most kDrainStepSamples of the
//   oldest are skipped, never going below kTargetSamples. Audio that any read of the window needed was not
//   surplus, so a reader that catches up never finds its audio gone;
// - when it runs dry, the last 20 ms delivered is played again, for at most kMaxRepeatSamples in a row, and
//   then silence: a repeat hides a short gap, but a client that stopped sending or went away must not turn
//   into an endless buzz.
// Not thread-safe: its owner locks.
class CCaptureFrameQueue {
public:
    static constexpr int kCapacity = 8192;           // 1024 ms
    static constexpr int kTargetSamples = 320;       // 40 ms of standing delay is kept as room for jitter
    static constexpr int kDrainWindowSamples = 4000; // 500 ms of reads
    static constexpr int kDrainStepSamples = skypeaudio::kEngineFrameSamples;
    static constexpr int kMaxRepeatSamples = 480;    // 60 ms
    static constexpr int kLastFrameSamples = skypeaudio::kEngineFrameSamples;

    void push(const std::int16_t* samples, int count);
    // Fills exactly `count` samples: queued audio first, then the repeat, then silence.
    void read(std::int16_t* out, int count);
    int queued() const { return m_size; }
    // Drops all but the newest `count` queued samples, and starts a new drain window.
    void keepNewest(int count);

private:
    void drop(int count);
    // Keeps the latest samples delivered for the repeat.
    void remember(const std::int16_t* samples, int count);
    void conceal(std::int16_t* out, int count);
    void drainSurplus(int count);

    std::int16_t m_ring[kCapacity] = {};
    int m_head = 0; // oldest queued sample
    int m_size = 0;

    // The least audio left after a read in the current drain window, and how much the window has read.
    int m_lowWater = kCapacity;
    int m_windowRead = 0;

    // The latest samples delivered, as a ring: m_lastNext is both the next place to write and the oldest.
    std::int16_t m_last[kLastFrameSamples] = {};
    int m_lastNext = 0;
    int m_repeatPos = 0;
    int m_repeated = 0;
};
