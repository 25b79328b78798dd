// The engine's stop while its dialog thread is busy: the work that thread still does reads the engine and
// must know itself for the dialog thread; a call whose INVITE never left the queue ends like a live one.

#include "CallTestEngine.h"

#include "engine/media/RTPCallImpl.h"
#include "engine/sip/ClientRegs.h"
#include "engine/sip/ISHandler.h"
#include "support/LocalPorts.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>

namespace {

using calltest::CallEngineRun;
using calltest::EventLog;
using calltest::RecordingCallListener;
using MTObjects::THolder;
using Strings = std::vector<std::string>;

// A command that notes when it goes: destroyed at once by Post when the stop has begun, else queued.
class Probe : public DumCommand {
public:
    explicit Probe(std::shared_ptr<std::atomic<bool>> gone) : gone_(std::move(gone)) {}
    ~Probe() override { *gone_ = true; }
    void executeCommand() override {}

private:
    std::shared_ptr<std::atomic<bool>> gone_;
};

// Whether the running engine has begun to stop: it refuses what is posted from then on.
bool stopHasBegun()
{
    Stack* stack = CurrentStack();
    if (!stack)
        return true;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    stack->Post(std::make_unique<Probe>(gone));
    return gone->load();
}

// Work queued for the dialog thread that reads the engine as lines and calls do.
struct EngineReader {
    std::atomic<int> seenAsDialogThread {0};
    std::atomic<int> seenAsOtherThread {0};
    void Read()
    {
        (IsDialogThread() ? seenAsDialogThread : seenAsOtherThread)++;
        (void)CurrentSessionHandler();
        (void)CurrentRegistrations();
        PostToDialogThread(std::make_unique<Probe>(std::make_shared<std::atomic<bool>>()));
    }
};

TEST(EngineStopThreads, TheDialogThreadDrainingItsQueueDuringTheStopKnowsItselfAndReadsALiveEngine)
{
    for (int round = 0; round < 10; ++round) {
        CallEngineRun engine(testsupport::FreeLocalPort(1));
        ASSERT_TRUE(engine.Started());
        EngineReader reader;
        std::atomic<bool> hookOnDialogThread {false};
        CurrentStack()->AddShutdownHook([&] { hookOnDialogThread = IsDialogThread(); });
        for (int i = 0; i < 300; ++i)
            CurrentStack()->Post(std::function<void()>([&reader] { reader.Read(); }));
        StopSIPEngine();
        EXPECT_TRUE(hookOnDialogThread) << "round " << round;
        EXPECT_EQ(reader.seenAsOtherThread, 0) << "round " << round;
        EXPECT_EQ(CurrentStack(), nullptr);
    }
}

TEST(EngineStopThreads, ACallWhoseInviteIsStillQueuedAtTheStopEndsUnsent)
{
    CallEngineRun engine(testsupport::FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    EventLog log;
    THolder<RecordingCallListener> calls(new RecordingCallListener(log));
    THolder<ILine> line = calltest::MakeLine(log, "alice", calls);
    ASSERT_TRUE(line);

    // The dialog thread is held until the stop has begun, so the INVITE waits behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CurrentStack()->Post(std::function<void()>([released] { released.wait(); }));
    THolder<ICall> call;
    line->MakeCallTo(&call, "bob@127.0.0.1:9", {});
    ASSERT_TRUE(call);
    auto stopping = std::async(std::launch::async, [] { StopSIPEngine(); });
    const bool begun = testsupport::waitUntil(stopHasBegun);
    release.set_value();
    stopping.get();
    ASSERT_TRUE(begun);

    EXPECT_EQ(log.Events(), (Strings {"Ended 9"})) << "ended, and never called: the INVITE was not sent";
    EXPECT_TRUE(log.AllOnDialogThread());
    EXPECT_EQ(call->GetState(), CallStateEnded);
    auto* rtp = dynamic_cast<RTPCallImpl*>(call.Get());
    ASSERT_NE(rtp, nullptr);
    EXPECT_EQ(rtp->GetRTPSocket(), -1) << "the RTP session closed with the call";
}

} // namespace
