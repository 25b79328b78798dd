// The binding's event queue against a client that sends faster than the sink handles: statuses collapse,
// a gone connection's events are dropped, and the queue has a bound.

#include "channel/skype/SkypeEventDispatcher.h"

#include "support/LogCapture.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using skype::SkypeEventDispatcher;

// Holds its first event until released; records every event it gets.
class HeldSink : public ISkypeEventSink {
public:
    void Invoke(const SkypeEvent& event) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<SkypeEvent> events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SkypeEvent> events_;
    bool released_ = false;
};

SkypeEvent event(int dispatchId, long status)
{
    SkypeEvent made;
    made.dispatchId = dispatchId;
    made.status = status;
    return made;
}

std::vector<std::pair<int, long>> summary(const std::vector<SkypeEvent>& events)
{
    std::vector<std::pair<int, long>> out;
    for (const SkypeEvent& e : events)
        out.emplace_back(e.dispatchId, e.status);
    return out;
}

TEST(SkypeEventDispatcherThreads, AFloodOfStatusesCollapsesAndAGoneConnectionsEventsAreDropped)
{
    SkypeEventDispatcher dispatcher;
    HeldSink sink;
    dispatcher.advise(&sink);
    // The sink holds the first event while the rest queue up.
    dispatcher.post(event(SkypeEvent::kAttachmentStatus, 0), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sink.events().size() == 1; }));
    for (long i = 0; i < 200000; ++i)
        dispatcher.post(event(SkypeEvent::kUserStatus, i % 8), 1);
    dispatcher.post(event(SkypeEvent::kConnectionStatus, 3), 1);
    dispatcher.post(event(SkypeEvent::kCallStatus, 5), 2);
    dispatcher.post(event(SkypeEvent::kConnectionStatus, 0), 2);
    // Connection 2 ends: its events go with it; the binding's own stays.
    dispatcher.dropFrom(2);
    dispatcher.post(event(SkypeEvent::kAttachmentStatus, 3), 0);
    sink.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return sink.events().size() == 4; }));
    dispatcher.stop();
    const std::vector<std::pair<int, long>> expected = {
        {SkypeEvent::kAttachmentStatus, 0}, {SkypeEvent::kUserStatus, 199999 % 8},
        {SkypeEvent::kConnectionStatus, 3}, {SkypeEvent::kAttachmentStatus, 3}};
    EXPECT_EQ(summary(sink.events()), expected);
}

TEST(SkypeEventDispatcherThreads, PastTheBoundTheClientsEventsAreDroppedWithAWarningUntilTheQueueEmpties)
{
    vt_test::LogCapture log;
    SkypeEventDispatcher dispatcher;
    HeldSink sink;
    dispatcher.advise(&sink);
    dispatcher.post(event(SkypeEvent::kCallStatus, 0), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sink.events().size() == 1; }));
    const std::size_t bound = SkypeEventDispatcher::kMaxQueued;
    for (std::size_t i = 0; i < bound + 500; ++i)
        dispatcher.post(event(SkypeEvent::kCallStatus, static_cast<long>(i % 8)), 1);
    // The binding's own events are never dropped.
    dispatcher.post(event(SkypeEvent::kAttachmentStatus, 3), 0);
    sink.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return sink.events().size() == 1 + bound + 1; }));
    EXPECT_EQ(sink.events().back().dispatchId, SkypeEvent::kAttachmentStatus);
    // Emptied, the queue takes the client's events again.
    dispatcher.post(event(SkypeEvent::kCallStatus, 7), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sink.events().size() == 1 + bound + 2; }));
    dispatcher.stop();
    const auto warnings = log.messages("Warning");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Skype client sends events faster than they are handled: 10000 waiting, new ones dropped");
    EXPECT_EQ(warnings[1], "Skype event queue emptied: 500 events of the client were dropped");
}

} // namespace
