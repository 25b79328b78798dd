#pragma once

// Values the end-to-end bridge tests share.

namespace bridgetest {

// Seconds of waiting for a peer: only there to turn a hang into a failure.
inline constexpr int kPatience = 30;
// The extension's sample rate (G.711).
inline constexpr int kRate = 8000;
// The stand-in's tone ("tone:HZ") has an amplitude of 8000: an RMS level of about -15.3 dBFS; the way
// there and back through the channel's codecs leaves it about as loud.
inline constexpr double kSkypeToneDbfs = -15.3;

} // namespace bridgetest
