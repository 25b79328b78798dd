#pragma once

#include <atomic>
#include <cstdint>

// Adds the standard tone pair of a DTMF event (0-9, 10 "*", 11 "#", 12-15 "A"-"D") to 8 kHz audio from
// start to stop, so that a digit pressed on the Skype side reaches the PBX in band. start and stop may come
// from another thread than mixInto; the tone stays continuous across calls of mixInto.
class CDtmfToneMixer {
public:
    // Sending levels of the two groups, in dBm0 (full-scale sine +3.14 dBm0): the high group 2 dB above
    // the low one, as telephone sets send them.
    static constexpr double kLowGroupDbm0 = -10.0;
    static constexpr double kHighGroupDbm0 = -8.0;

    // Starts the tone of `event` from its beginning; an event outside 0-15 stops any tone.
    void start(int event);
    void stop();
    bool active() const;

    void mixInto(std::int16_t* samples, int count);

    // The low and high frequency of an event; false outside 0-15.
    static bool frequencies(int event, double& low, double& high);

private:
    // Event + 1 in the low byte (0: no tone), a start counter above it, so one load sees both.
    std::atomic<std::uint32_t> m_request{0};
    std::uint32_t m_playing = 0;
    double m_lowPhase = 0.0;
    double m_highPhase = 0.0;
};
