/*
 * Mixes a DTMF tone pair into 8 kHz samples. start and stop pack the event and a start counter
 * into one atomic word. mixInto loads that word once per call. When the word differs from the one
 * it last played, it restarts both sine phases, so every start begins the tone afresh and the
 * phases otherwise run on across calls. The tone is added to the existing samples and the sum is
 * clipped to 16 bits. With no tone requested, mixInto returns before writing anything.
 */
#include "channel/audio/DtmfToneMixer.h"

#include "channel/audio/SkypeAudioFormat.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRowHz[] = {697.0, 770.0, 852.0, 941.0};
constexpr double kColumnHz[] = {1209.0, 1336.0, 1477.0, 1633.0};
constexpr double kSampleRate = 1000.0 * skypeaudio::kEngineSamplesPerMs;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

double amplitudeOf(double dbm0)
{
    // Full scale is +3.14 dBm0, so the level is dbm0 − 3.14 dB below 32767. For example, −10 dBm0
    // gives 32767 × 10^(−0.657) ≈ 7219 and −8 dBm0 gives ≈ 9087. Their peaks together stay below
    // full scale.
    return 32767.0 * std::pow(10.0, (dbm0 - 3.14) / 20.0);
}

} // namespace

bool CDtmfToneMixer::frequencies(int event, double& low, double& high)
{
    // Keypad position {row, column} of each event number.
    static constexpr int kKeys[16][2] = {{3, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0},
                                         {2, 1}, {2, 2}, {3, 0}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};
    if (event < 0 || event > 15) {
        return false;
    }
    // The table maps each event to a keypad row and column. For example, event 0 is row 3, column
    // 1, which gives 941 Hz and 1336 Hz.
    low = kRowHz[kKeys[event][0]];
    high = kColumnHz[kKeys[event][1]];
    return true;
}

void CDtmfToneMixer::start(int event)
{
    // The low byte holds event + 1, so 0 means no tone.
    const std::uint32_t tone = event >= 0 && event <= 15 ? static_cast<std::uint32_t>(event + 1) : 0;
    std::uint32_t current = m_request.load(std::memory_order_relaxed);
    // The counter above the low byte is incremented on every call. Restarting the same event
    // therefore still changes the word, and mixInto resets the phases.
    while (!m_request.compare_exchange_weak(current, ((current >> 8) + 1) << 8 | tone, std::memory_order_relaxed)) {
    }
}

void CDtmfToneMixer::stop()
{
    start(-1);
}

bool CDtmfToneMixer::active() const
{
    return (m_request.load(std::memory_order_relaxed) & 0xFF) != 0;
}

void CDtmfToneMixer::mixInto(std::int16_t* samples, int count)
{
    const std::uint32_t request = m_request.load(std::memory_order_relaxed);
    // Any start or stop since the last call shows up here as a new word.
    if (request != m_playing) {
        m_playing = request;
        m_lowPhase = 0.0;
        m_highPhase = 0.0;
    }
    double low = 0.0;
    double high = 0.0;
    // A low byte of 0 gives −1, which frequencies rejects, so the samples are left unchanged.
    if (!frequencies(static_cast<int>(request & 0xFF) - 1, low, high)) {
        return;
    }
    static const double lowAmplitude = amplitudeOf(kLowGroupDbm0);
    static const double highAmplitude = amplitudeOf(kHighGroupDbm0);
    const double lowStep = kTwoPi * low / kSampleRate;
    const double highStep = kTwoPi * high / kSampleRate;
    for (int i = 0; i < count; ++i) {
        const double value =
            samples[i] + lowAmplitude * std::sin(m_lowPhase) + highAmplitude * std::sin(m_highPhase);
        samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
        // Wrapping keeps the phase within one period, so it does not grow and lose precision over
        // a long tone.
        m_lowPhase = std::fmod(m_lowPhase + lowStep, kTwoPi);
        m_highPhase = std::fmod(m_highPhase + highStep, kTwoPi);
    }
}
