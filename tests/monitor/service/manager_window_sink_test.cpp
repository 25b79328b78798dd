// The window's state sink in the channel manager: once the window has cleared it, no dispatch reaches
// it, whichever thread dispatches.
#include "monitor/service/manager/IStateMessageSinks.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace monitor;
using testsupport::waitUntil;
using vt_test::ManagerRig;
using vt_test::stateMessage;

namespace {

// A window's queue that notes every call made after the window said it was going.
class GoingWindowSink final : public IStateMessageSink {
public:
    void queueStateMessage(const GATEMONMSG&) override
    {
        if (gone.load())
            ++lateCalls;
        ++calls;
    }
    std::atomic<bool> gone{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
};

TEST(ManagerWindowSinkThreads, AClearedSinkIsNeverCalledAgain)
{
    ManagerRig rig;
    CTolvaneMgr& manager = rig.make();
    std::atomic<bool> stop{false};
    std::vector<std::thread> dispatchers;
    for (int i = 0; i < 4; ++i) {
        // Checker reports: they name no channel and go to the window only.
        dispatchers.emplace_back([&] {
            while (!stop)
                manager.onStateMessage(stateMessage(-1, GMS_SERVER_REACHABLE, 0));
        });
    }
    std::vector<std::unique_ptr<GoingWindowSink>> windows;
    for (int round = 0; round < 200; ++round) {
        windows.push_back(std::make_unique<GoingWindowSink>());
        GoingWindowSink& window = *windows.back();
        manager.setStateSink(&window);
        ASSERT_TRUE(waitUntil([&] { return window.calls.load() > 0; }));
        manager.setStateSink(nullptr);
        window.gone = true;
    }
    stop = true;
    for (auto& dispatcher : dispatchers)
        dispatcher.join();
    int late = 0;
    for (const auto& window : windows)
        late += window->lateCalls.load();
    EXPECT_EQ(late, 0);
}

} // namespace
