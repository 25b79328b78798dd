#pragma once

#include <cstdint>

// In-band DTMF detection over a call's received audio at 8 kHz: Goertzel filters on the eight
// DTMF frequencies and eight guard frequencies, over blocks of 92 samples.
struct InbandDtmfDetector {
    struct Filter {
        double s1 = 0;
        double s2 = 0;
        double power = 0;
        double coefficient = 0;
    };

    std::uint32_t blockTimestamp = 0;
    int sampleCount = 0;
    Filter tones[8];  // 697, 770, 852, 941, 1209, 1336, 1477, 1633 Hz
    Filter guards[8]; // 402, 444, 491, 543, 2098, 2319, 2563, 2833 Hz
    bool firstCall = true;
    bool active = false;
    std::uint8_t digit = 0;
    std::uint32_t startTimestamp = 0;
    std::uint32_t lastDetection = 0;
    std::uint16_t duration = 0;
};

void InitDtmfDetector(InbandDtmfDetector* detector);

// Feeds one frame with the RTP timestamp of its first sample; returns the DTMF event of a digit
// that ended in this frame, or -1.
int DetectDtmf(int sampleCount, const std::int16_t* samples, InbandDtmfDetector* detector,
               std::uint32_t rtpTimestamp);
