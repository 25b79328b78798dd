#include "engine/media/InbandDtmfDetector.h"

#include <cmath>

namespace {

constexpr double kToneHz[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
constexpr double kGuardHz[8] = {402, 444, 491, 543, 2098, 2319, 2563, 2833};

void ResetFilter(InbandDtmfDetector::Filter& filter, double hz)
{
    filter = {};
    filter.coefficient = 2.0 * std::cos(6.283185308 * hz / 8000.0);
}

} // namespace

void InitDtmfDetector(InbandDtmfDetector* detector)
{
    detector->sampleCount = 0;
    detector->firstCall = true;
    detector->active = false;
    for (int i = 0; i < 8; ++i) {
        ResetFilter(detector->tones[i], kToneHz[i]);
        ResetFilter(detector->guards[i], kGuardHz[i]);
    }
}

// The decision over the filters is still to come; until then no tone is ever reported, and the
// receive path already feeds every decoded frame here when detection is on.
int DetectDtmf(int, const std::int16_t*, InbandDtmfDetector* detector, std::uint32_t rtpTimestamp)
{
    if (detector->firstCall) {
        detector->blockTimestamp = rtpTimestamp;
        detector->firstCall = false;
    }
    return -1;
}
