#include "platform/EventWait.h"
#include "platform/NamedEvent.h"

#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using platform::NamedEvent;
using platform::WaitResult;

using testsupport::kPatience;

std::vector<std::unique_ptr<NamedEvent>> makeEvents(int count)
{
    std::vector<std::unique_ptr<NamedEvent>> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(NamedEvent::createOrOpen("event" + std::to_string(i)).event);
    }
    return events;
}

std::vector<const NamedEvent*> pointers(const std::vector<std::unique_ptr<NamedEvent>>& events)
{
    std::vector<const NamedEvent*> result;
    for (const auto& e : events) {
        result.push_back(e.get());
    }
    return result;
}

TEST(EventWait, LowestSetIndexWins)
{
    TempGatewayEnv env;
    auto events = makeEvents(3);
    const auto list = pointers(events);
    struct Case {
        std::vector<int> set;
        size_t expected;
    };
    const Case cases[] = {{{0, 1}, 0}, {{1, 2}, 1}, {{2}, 2}, {{0, 1, 2}, 0}, {{2, 0}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.set));
        for (const auto& e : events) {
            e->reset();
        }
        for (int i : c.set) {
            events[static_cast<size_t>(i)]->set();
        }
        const auto result = platform::waitForEvents(list, kPatience);
        EXPECT_EQ(result.status, WaitResult::Signalled);
        EXPECT_EQ(result.index, c.expected);
    }
}

TEST(EventWait, TimesOutWhenNoneIsSet)
{
    TempGatewayEnv env;
    auto events = makeEvents(2);
    for (const auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(120)}) {
        EXPECT_EQ(platform::waitForEvents(pointers(events), timeout).status, WaitResult::Timeout);
    }
}

TEST(EventWait, FailsForAnEmptyListOrAMissingEvent)
{
    TempGatewayEnv env;
    auto events = makeEvents(1);
    events[0]->set();
    EXPECT_EQ(platform::waitForEvents({}, kPatience).status, WaitResult::Failed);
    // As a wait on an invalid handle fails whatever the other handles hold.
    const NamedEvent* withMissing[] = {events[0].get(), nullptr};
    EXPECT_EQ(platform::waitForEvents(withMissing, kPatience).status, WaitResult::Failed);
}

TEST(EventWaitThreads, WakeFlagEndsAWaitWithoutTimeLimit)
{
    TempGatewayEnv env;
    auto events = makeEvents(2);
    platform::WakeFlag wake;
    WaitResult result{WaitResult::Failed, 0};
    std::thread waiter([&] { result = platform::waitForEvents(pointers(events), platform::kWaitForever, &wake); });
    wake.wake();
    waiter.join();
    EXPECT_EQ(result.status, WaitResult::Woken);
    EXPECT_FALSE(events[0]->isSet());

    // A raised flag stays raised until cleared; an event set meanwhile still wins.
    events[1]->set();
    EXPECT_EQ(platform::waitForEvents(pointers(events), kPatience, &wake).index, 1u);
    events[1]->reset();
    EXPECT_EQ(platform::waitForEvents(pointers(events), kPatience, &wake).status, WaitResult::Woken);
    wake.clear();
    EXPECT_EQ(platform::waitForEvents(pointers(events), std::chrono::milliseconds(0), &wake).status,
              WaitResult::Timeout);
}

TEST(EventWaitThreads, SetFromAnotherThreadWakesTheWaiter)
{
    TempGatewayEnv env;
    auto events = makeEvents(2);
    for (size_t which : {0u, 1u}) {
        SCOPED_TRACE(which);
        for (const auto& e : events) {
            e->reset();
        }
        WaitResult result{WaitResult::Failed, 0};
        std::thread waiter([&] { result = platform::waitForEvents(pointers(events), kPatience); });
        events[which]->set();
        waiter.join();
        EXPECT_EQ(result.status, WaitResult::Signalled);
        EXPECT_EQ(result.index, which);
    }
}

} // namespace
