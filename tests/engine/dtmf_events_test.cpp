/*
 * Checks that DTMFEventName gives the keypad symbol for each event 0 to 15 and "X" for every
 * number outside that range.
 */
#include "engine/api/DtmfEvents.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(DtmfEvents, EventNames)
{
    struct Case {
        int event;
        const char* name;
    };
    // The last row probes just past the range, below it, and the int extremes, so only 0 to 15 may
    // yield a name.
    const Case cases[] = {
        {0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "7"}, {8, "8"}, {9, "9"},
        {dtmf::kEventStar, "*"}, {dtmf::kEventPound, "#"}, {dtmf::kEventA, "A"}, {dtmf::kEventB, "B"},
        {dtmf::kEventC, "C"}, {dtmf::kEventD, "D"},
        {16, "X"}, {-1, "X"}, {255, "X"}, {INT_MAX, "X"}, {INT_MIN, "X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_STREQ(DTMFEventName(c.event), c.name);
    }
}

} // namespace
