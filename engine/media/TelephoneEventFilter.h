#pragma once

#include <cstdint>
#include <optional>

// Turns the stream of RFC 2833 event packets of one call into one report per digit: repeated
// packets and the repeated end packets of a reported event are swallowed, and an event whose end
// packets were lost is reported once audio shows that it is over (or the next event begins).
class TelephoneEventFilter {
public:
    struct Report {
        int event = 0;
        int durationMs = 0;
    };

    // A 4-byte event payload with its packet's RTP timestamp.
    std::optional<Report> OnEventPacket(const unsigned char* payload, std::uint32_t timestamp);

    // An audio packet's timestamp: reports a pending event that should have ended 60 ms ago.
    std::optional<Report> OnAudioPacket(std::uint32_t timestamp);

private:
    Report Reported(std::uint8_t event, std::uint16_t durationMs, std::uint32_t timestamp);

    std::uint8_t lastEvent = 255;
    std::uint32_t eventTimestamp = 0;
    std::uint16_t eventDurationMs = 0;
    bool pending = false;
    std::uint32_t reportedTimestamp = 0;
    bool anyReported = false;
};
