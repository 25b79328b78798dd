#pragma once

#include <cstdint>
#include <vector>

namespace vt_gateway {

// The share of the 20 ms windows of a call's talk in which the tone at `hz` is present: the talk runs from
// the first window that carries the tone to the last one (ringing before and silence after do not count).
// A window carries the tone when the tone is audible in it and makes at least half of its sound.
double toneWindowShare(const std::vector<std::int16_t>& samples, int rate, double hz);

} // namespace vt_gateway
