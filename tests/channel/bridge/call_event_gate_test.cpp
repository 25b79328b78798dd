// The gate that holds call events while a call is being placed.

#include "channel/bridge/CallEventGate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class CallEventGateThreads : public ::testing::Test {
protected:
    // Returns a closure that appends its label under the mutex, so events run on other threads
    // record the order in which they really ran.
    std::function<void()> note(const std::string& what)
    {
        return [this, what] {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(what);
        };
    }
    std::vector<std::string> order()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    CCallEventGate gate;
    std::mutex mutex;
    std::vector<std::string> seen;
};

TEST_F(CallEventGateThreads, EventsWaitForThePlacementAndRunInTheirOrder)
{
    // No placement is under way, so run calls the event at once, which is why "before" is already
    // in the list at the first check.
    gate.run(note("before"));
    {
        CCallEventGate::Placement placement(gate);
        std::thread other([&] {
            gate.run(note("first"));
            gate.run(note("second"));
        });
        other.join();
        note("placed")();
        // Both run calls have returned, since the thread was joined, yet neither event has run:
        // while a placement lasts, run holds the event instead of calling it.
        EXPECT_EQ(order(), (std::vector<std::string>{"before", "placed"}));
    }
    EXPECT_EQ(order(), (std::vector<std::string>{"before", "placed", "first", "second"}));
    gate.run(note("after"));
    EXPECT_EQ(order().back(), "after");
}

TEST_F(CallEventGateThreads, OverlappingPlacementsReleaseTheEventsWhenTheLastEnds)
{
    auto outer = std::make_unique<CCallEventGate::Placement>(gate);
    std::thread second([&] {
        CCallEventGate::Placement inner(gate);
        gate.run(note("held"));
    });
    second.join();
    // The inner placement ended with its thread, but the outer one still holds the event.
    EXPECT_TRUE(order().empty()) << "one placement is still under way";
    outer.reset();
    EXPECT_EQ(order(), std::vector<std::string>{"held"});
}

TEST_F(CallEventGateThreads, AHeldEventThatPlacesACallKeepsTheOrder)
{
    {
        CCallEventGate::Placement placement(gate);
        gate.run([&] {
            note("places")();
            CCallEventGate::Placement nested(gate);
            // An event of the nested placement's call comes while it runs; it waits for the ones before it.
            std::thread events([&] { gate.run(note("of the nested call")); });
            events.join();
        });
        gate.run(note("next"));
    }
    // The nested call's event joined the held list behind "next", so it runs last even though its
    // own placement ended first.
    EXPECT_EQ(order(), (std::vector<std::string>{"places", "next", "of the nested call"}));
}

} // namespace
