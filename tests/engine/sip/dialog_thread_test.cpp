/*
 * Checks how work reaches the engine's dialog thread: commands built around a target object copy
 * their text arguments when posted, keep their target until they are released and skip a target
 * that reports itself invalid, while plain engine commands run, optionally delayed, only while an
 * engine is started. Target and CountingCommand clear a shared atomic flag in their destructors,
 * so a test can see when a command has let go of them, and drain gives a point after which earlier
 * posts have run. Registration and line creation are checked both on and off that thread and with
 * and without a running engine.
 */
#include "SipTestEngine.h"

#include "engine/sip/DialogThread.h"
#include "engine/sip/DumObjectCommand.h"
#include "support/LocalPorts.h"

#include <atomic>
#include <cstring>
#include <future>
#include <gtest/gtest.h>

namespace {

using MTObjects::THolder;

class Target : public MTObjects::MTReferencedTypeBase {
public:
    // Sets the flag on construction; the private destructor clears it, so the flag shows whether
    // the last holder has released the object.
    Target(std::atomic<bool>* alive, bool valid) : alive_(alive), valid_(valid) { *alive_ = true; }
    bool IsObjectValid() const override { return valid_; }
    void Take(const char* text, int number)
    {
        std::lock_guard<std::mutex> guard(lock);
        texts.push_back(std::string(text) + "/" + std::to_string(number));
        onDialogThread = IsDialogThread();
        // A promise can be set only once, so a second Take on the same target would throw.
        done.set_value();
    }

    std::mutex lock;
    std::vector<std::string> texts;
    bool onDialogThread = false;
    std::promise<void> done;

private:
    ~Target() override { *alive_ = false; }
    std::atomic<bool>* alive_;
    bool valid_;
};

class CountingCommand : public IEngineCommand {
public:
    CountingCommand(std::atomic<bool>* alive, std::promise<std::chrono::steady_clock::time_point>* ran)
        : alive_(alive), ran_(ran)
    {
        *alive_ = true;
    }
    void Execute() override
    {
        // ran is null when a test watches only the command's lifetime.
        if (ran_)
            ran_->set_value(std::chrono::steady_clock::now());
    }

private:
    ~CountingCommand() override { *alive_ = false; }
    std::atomic<bool>* alive_;
    std::promise<std::chrono::steady_clock::time_point>* ran_;
};

struct Barrier : DumCommand {
    explicit Barrier(std::promise<void>* p) : done(p) {}
    void executeCommand() override { done->set_value(); }
    std::promise<void>* done;
};

// Waits until everything posted before has run on the dialog thread.
void drain()
{
    std::promise<void> done;
    PostToDialogThread(std::make_unique<Barrier>(&done));
    done.get_future().wait();
}


TEST(EngineCommandThreads, TextArgumentIsCopiedBeforeTheCallReturns)
{
    siptest::EngineRun engine(testsupport::FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    std::atomic<bool> alive {false};
    THolder<Target> target(new Target(&alive, true));
    char buffer[32];
    strcpy(buffer, "first");
    PostToDialogThread(MakeDumObjectCommand(target, &Target::Take, buffer, 7));
    // Overwriting the buffer after posting must not change what Take records, which the expected
    // "first/7" checks.
    strcpy(buffer, "overwritten");
    target->done.get_future().wait();
    // Take fills texts under the same mutex, so reading it under the lock is ordered after that
    // write.
    std::lock_guard<std::mutex> guard(target->lock);
    EXPECT_EQ(target->texts, (std::vector<std::string> {"first/7"}));
    EXPECT_TRUE(target->onDialogThread);
}

TEST(EngineCommandThreads, CommandKeepsItsTargetAliveAndSkipsAnInvalidOne)
{
    siptest::EngineRun engine(testsupport::FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    std::atomic<bool> alive {false};
    {
        // Leaving the block drops the test's holder, so the target's lifetime then rests on the
        // posted command.
        THolder<Target> invalid(new Target(&alive, false));
        PostToDialogThread(MakeDumObjectCommand(invalid, &Target::Take, "never", 1));
        EXPECT_TRUE(invalid->texts.empty());
    }
    drain();
    EXPECT_FALSE(alive) << "released with the command, uncalled (a call would have set the promise twice)";
}

TEST(EngineCommandThreads, EngineCommandsRunOnlyWhileTheEngineRuns)
{
    std::atomic<bool> alive {false};
    PostEngineCommand(THolder<IEngineCommand>(new CountingCommand(&alive, nullptr)));
    EXPECT_FALSE(alive) << "without an engine the command is only released";

    siptest::EngineRun engine(testsupport::FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    std::promise<std::chrono::steady_clock::time_point> ran;
    const auto posted = std::chrono::steady_clock::now();
    // The command is posted with a 200 ms delay, so it must run at least that long after posting.
    PostEngineCommandDelayed(THolder<IEngineCommand>(new CountingCommand(&alive, &ran)), 200);
    const auto when = ran.get_future().get();
    EXPECT_GE(when - posted, std::chrono::milliseconds(200));
    // Waiting for a later post makes the command's release after running visible before the flag
    // is read.
    drain();
    EXPECT_FALSE(alive) << "destroyed right after it ran";
}

TEST(EngineCommandThreads, RegisterOffTheDialogThreadReturnsTrueAtOnce)
{
    siptest::EngineRun engine(testsupport::FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    THolder<siptest::RecordingLineListener> listener(new siptest::RecordingLineListener());
    THolder<ILine> line = siptest::MakeLine(listener);
    ASSERT_TRUE(line);
    LineParams p;
    p.user = "100";
    p.domain = "127.0.0.1";
    p.skipPublicAddressCheck = false; // no public address known yet: the dialog thread refuses
    line->SetParams(p);
    // Off the dialog thread Register only records the request and returns true, even though the
    // dialog thread will refuse it.
    EXPECT_TRUE(line->Register());
    std::promise<bool> onThread;
    struct RegisterHere : DumCommand {
        RegisterHere(THolder<ILine> l, std::promise<bool>* r) : line(l), result(r) {}
        void executeCommand() override { result->set_value(line->Register()); }
        THolder<ILine> line;
        std::promise<bool>* result;
    };
    PostToDialogThread(std::make_unique<RegisterHere>(line, &onThread));
    // On the dialog thread the same call returns the refusal directly.
    EXPECT_FALSE(onThread.get_future().get());
    EXPECT_TRUE(line->IsRegistrationRequested());
    EXPECT_FALSE(line->IsRegistered());
    line->Unregister();
    // The unregister is handled on the dialog thread, so the test drains before checking the
    // request flag.
    drain();
    EXPECT_FALSE(line->IsRegistrationRequested());
    EXPECT_TRUE(listener->Events().empty()) << "nothing was registered, so nothing is reported";
}

TEST(EngineCommandThreads, CreateLineNeedsTheRunningEngine)
{
    THolder<siptest::RecordingLineListener> listener(new siptest::RecordingLineListener());
    // Lines can be made only between the engine's start and stop; StopSIPEngine still returns true
    // after the engine has stopped.
    EXPECT_FALSE(siptest::MakeLine(listener));
    {
        siptest::EngineRun engine(testsupport::FreeLocalPort(1));
        ASSERT_TRUE(engine.Started());
        EXPECT_TRUE(siptest::MakeLine(listener));
    }
    EXPECT_FALSE(siptest::MakeLine(listener));
    EXPECT_TRUE(StopSIPEngine()) << "harmless when stopped";
}

} // namespace
