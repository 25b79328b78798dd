/*
 * Plays scripted sequences of telephone-event and audio packets through one TelephoneEventFilter
 * and checks that each digit is reported exactly once, with its duration. Play turns every event
 * step into a 4-byte payload, passes audio steps as a timestamp only, and collects the reports in
 * order. The cases cover repeated, lost and late end packets, consecutive digits, and timestamps
 * around the 32-bit wrap.
 */
#include "engine/media/TelephoneEventFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

struct EventStep {
    bool audio;     // an audio packet (only the timestamp counts) or an event packet
    int event;      // event packets only
    bool end;
    int durationMs; // event packets only
    std::uint32_t timestamp;
};

// end defaults to false, so most steps are updates of an event still in progress.
EventStep Ev(int event, int durationMs, std::uint32_t timestamp, bool end = false)
{
    return {false, event, end, durationMs, timestamp};
}

EventStep Audio(std::uint32_t timestamp)
{
    return {true, 0, false, 0, timestamp};
}

std::vector<std::pair<int, int>> Play(const std::vector<EventStep>& steps)
{
    TelephoneEventFilter filter;
    std::vector<std::pair<int, int>> reports;
    for (const EventStep& step : steps) {
        std::optional<TelephoneEventFilter::Report> report;
        if (step.audio) {
            report = filter.OnAudioPacket(step.timestamp);
        } else {
            // Durations are sent in 8 kHz sample units: 80 ms gives 640 = 0x0280, sent as the
            // bytes 0x02 and 0x80.
            const unsigned duration = static_cast<unsigned>(step.durationMs) * 8;
            const unsigned char payload[4] = {static_cast<unsigned char>(step.event),
                                              static_cast<unsigned char>(0x0A | (step.end ? 0x80 : 0)),
                                              static_cast<unsigned char>(duration >> 8),
                                              static_cast<unsigned char>(duration)};
            report = filter.OnEventPacket(payload, step.timestamp);
        }
        if (report)
            reports.emplace_back(report->event, report->durationMs);
    }
    return reports;
}

struct EventCase {
    std::string name;
    std::vector<EventStep> steps;
    std::vector<std::pair<int, int>> reports;
};

TEST(TelephoneEventFilter, OneReportPerDigit)
{
    const std::uint32_t t = 43200;
    // 0xFFFFF000 lies 4096 samples below the wrap, so events that start there run past zero.
    const std::uint32_t nearWrap = 0xFFFFF000u;
    // In the case where audio closes the event, t + 320 is the end of the 40 ms event (40 × 8
    // samples) and 480 samples are 60 ms beyond it. The reported 100 ms matches the 800 samples
    // from t.
    const std::vector<EventCase> cases = {
        {"digit with three end packets",
         {Ev(5, 20, t), Ev(5, 40, t), Ev(5, 60, t), Ev(5, 80, t, true), Ev(5, 80, t, true), Ev(5, 80, t, true)},
         {{5, 80}}},
        {"end packet alone", {Ev(9, 100, t, true), Ev(9, 100, t, true)}, {{9, 100}}},
        {"two digits in a row",
         {Ev(1, 20, t), Ev(1, 40, t, true), Ev(1, 40, t, true), Ev(2, 20, t + 800), Ev(2, 40, t + 800, true)},
         {{1, 40}, {2, 40}}},
        {"same digit twice",
         {Ev(7, 20, t), Ev(7, 60, t, true), Ev(7, 20, t + 1600), Ev(7, 60, t + 1600, true)},
         {{7, 60}, {7, 60}}},
        {"end packets lost, audio closes the event 60 ms late",
         {Ev(3, 20, t), Ev(3, 40, t), Audio(t + 320 + 480), Audio(t + 320 + 481), Audio(t + 2000)},
         {{3, 100}}},
        {"end packets lost, the next digit closes it",
         {Ev(4, 20, t), Ev(4, 40, t), Ev(6, 20, t + 1000), Ev(6, 60, t + 1000, true)},
         {{4, 40}, {6, 60}}},
        {"late end packets of an event audio closed are ignored",
         {Ev(8, 20, t), Audio(t + 2000), Ev(8, 80, t, true), Ev(8, 80, t, true)},
         {{8, 80}}},
        {"audio inside the event does not close it",
         {Ev(2, 20, t), Audio(t + 160), Audio(t + 400), Ev(2, 100, t, true)},
         {{2, 100}}},
        {"timestamps that wrap past zero",
         {Ev(0, 20, nearWrap), Ev(0, 40, nearWrap), Audio(nearWrap + 160), Audio(0x00000400u)},
         {{0, 100}}},
        {"event across the wrap ends normally",
         {Ev(11, 20, nearWrap), Ev(11, 200, nearWrap, true), Audio(0x00002000u)},
         {{11, 200}}},
        {"audio before the wrap does not close a pending event after it",
         {Ev(10, 20, 0x00000100u), Audio(0xFFFFFFF0u), Ev(10, 40, 0x00000100u, true)},
         {{10, 40}}},
        {"an event at timestamp 0 is reported",
         {Ev(1, 20, 0), Ev(1, 40, 0, true)},
         {{1, 40}}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Play(c.steps), c.reports);
    }
}

} // namespace
