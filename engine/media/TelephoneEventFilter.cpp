/*
 * Collapses the stream of RFC 2833 event packets into one report per event. OnEventPacket keeps at
 * most one pending event (its digit, start timestamp and latest duration) until an end packet or a
 * different event arrives. OnAudioPacket closes a pending event whose end packets never came.
 * Reported records the timestamp of each report, so later packets carrying that timestamp are
 * dropped.
 */
#include "engine/media/TelephoneEventFilter.h"

#include "engine/media/NetworkBytes.h"
#include "engine/media/SerialNumber.h"

namespace {

constexpr unsigned char kEndBit = 0x80;
// Grace after an event's last known duration before audio may close it.
constexpr std::uint32_t kLostEndGraceSamples = 480;
constexpr std::uint16_t kLostEndExtraMs = 60;

} // namespace

TelephoneEventFilter::Report TelephoneEventFilter::Reported(std::uint8_t event, std::uint16_t durationMs,
                                                            std::uint32_t timestamp)
{
    reportedTimestamp = timestamp;
    anyReported = true;
    return Report{event, durationMs};
}

std::optional<TelephoneEventFilter::Report> TelephoneEventFilter::OnEventPacket(const unsigned char* payload,
                                                                                std::uint32_t timestamp)
{
    const std::uint8_t event = payload[0];
    const bool end = (payload[1] & kEndBit) != 0;
    // Durations arrive in timestamp units. Dividing by 8 treats the clock as 8 samples per ms, so
    // 800 units become 100 ms.
    const auto durationMs = static_cast<std::uint16_t>(net_bytes::Load16(payload + 2) / 8);

    // This drops the repeated end packets of the event just reported, because they carry its
    // timestamp.
    if (anyReported && timestamp == reportedTimestamp)
        return std::nullopt;

    if (!pending) {
        lastEvent = event;
        eventTimestamp = timestamp;
        eventDurationMs = durationMs;
        // An end packet with nothing pending is reported at once; any other start waits for its
        // end.
        if (!end) {
            pending = true;
            return std::nullopt;
        }
        return Reported(event, durationMs, timestamp);
    }

    if (!end) {
        // The same digit still counts as running when the timestamp matches or the duration has
        // not shrunk.
        if (event == lastEvent && (timestamp == eventTimestamp || durationMs >= eventDurationMs)) {
            eventDurationMs = durationMs;
            return std::nullopt;
        }
        // Another event began while this one still waited for its end: this one is over.
        const Report previous = Reported(lastEvent, eventDurationMs, eventTimestamp);
        lastEvent = event;
        eventTimestamp = timestamp;
        eventDurationMs = durationMs;
        return previous;
    }

    lastEvent = event;
    eventTimestamp = timestamp;
    eventDurationMs = durationMs;
    pending = false;
    return Reported(event, durationMs, timestamp);
}

std::optional<TelephoneEventFilter::Report> TelephoneEventFilter::OnAudioPacket(std::uint32_t timestamp)
{
    if (!pending)
        return std::nullopt;
    // For example, an event at 16000 lasting 100 ms gives 16000 + 800 + 480 = 17280, and audio
    // after 17280 closes it. The sum wraps modulo 2^32.
    const std::uint32_t endedBy = eventTimestamp + eventDurationMs * 8u + kLostEndGraceSamples;
    if (!TimestampAfter(timestamp, endedBy))
        return std::nullopt;
    pending = false;
    // The lost end's true length is unknown, so 60 ms is added to the last known duration.
    eventDurationMs = static_cast<std::uint16_t>(eventDurationMs + kLostEndExtraMs);
    return Reported(lastEvent, eventDurationMs, eventTimestamp);
}
