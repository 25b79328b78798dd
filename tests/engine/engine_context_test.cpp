/*
 * Tests the process-wide engine context reached through GetBizCallFactory: that racing first uses
 * all get one context, that its per-kind counters follow objects as THolder references come and
 * go, that it hands out and releases settings and log sink, that CreateLine works only while a
 * line creator is installed and fills empty or invalid listeners with the defaults, and that
 * objects released at process exit still reach it. Counters are cumulative for the process, so
 * each test compares against counts it read first rather than against fixed numbers.
 */
#include "engine/api/IBizCallFactory.h"
#include "tests/engine/EngineTestObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using MTObjects::THolder;
using namespace enginetest;

// Each call reads the counters again; a result kept in a variable is a snapshot to compare later
// reads against.
EngineObjectCounts CountsOf(EngineObjectKind kind)
{
    return GetBizCallFactory()->GetObjectCounts(kind);
}

// Each test runs in a process of its own, so this is the context's first use in the process.
TEST(EngineContextThreads, ConcurrentFirstUseYieldsOneContext)
{
    constexpr int kThreads = 16;
    // A countdown barrier: every thread decrements it on arrival and spins until all 16 have
    // arrived, so their first uses of the context start as close together as the scheduler allows.
    std::atomic<int> waiting{kThreads};
    std::vector<IBizCallFactory*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            // Odd threads reach the context by creating a listener, even ones by asking for it
            // directly, so both routes to first use race each other.
            if (t % 2) {
                // Making an engine object creates the context as a side effect.
                THolder<ICallListener> listener = new TestCallListener();
            }
            // Each thread writes only its own slot, and the vector is read only after every join,
            // so no lock is needed.
            seen[static_cast<std::size_t>(t)] = GetBizCallFactory().Get();
        });
    }
    for (auto& thread : threads)
        thread.join();

    // Asserted first because a run in which every thread saw null would otherwise pass the
    // equality loop.
    ASSERT_NE(seen[0], nullptr);
    for (auto* context : seen)
        EXPECT_EQ(context, seen[0]);
    // At least the eight listeners of the odd threads (16 / 2); at least, not exactly, so other
    // listeners made in the process do not fail the check.
    EXPECT_GE(CountsOf(EngineObjectKind::CallListener).created, kThreads / 2);
    EXPECT_EQ(CountsOf(EngineObjectKind::CallListener).alive, 0) << "every listener reported its end";
}

TEST(EngineContext, CountersFollowCreationAndRelease)
{
    struct Case {
        const char* name;
        EngineObjectKind kind;
        // Returning the common base holder lets one table cover every listener, sound and command
        // kind.
        std::function<THolder<MTObjects::MTReferencedTypeBase>()> make;
    };
    const Case cases[] = {
        {"line listener", EngineObjectKind::LineListener, [] { return THolder<MTObjects::MTReferencedTypeBase>(new TestLineListener()); }},
        {"call listener", EngineObjectKind::CallListener, [] { return THolder<MTObjects::MTReferencedTypeBase>(new TestCallListener()); }},
        {"sound capture", EngineObjectKind::SoundCapture, [] { return THolder<MTObjects::MTReferencedTypeBase>(new TestSoundCapture()); }},
        {"sound player", EngineObjectKind::SoundPlayer, [] { return THolder<MTObjects::MTReferencedTypeBase>(new TestSoundPlayer()); }},
        {"engine command", EngineObjectKind::EngineCommand, [] { return THolder<MTObjects::MTReferencedTypeBase>(new TestCommand()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken per case, since earlier cases and tests leave their creations in the counters.
        const EngineObjectCounts before = CountsOf(c.kind);
        {
            auto first = c.make();
            auto second = c.make();
            EXPECT_EQ(CountsOf(c.kind).created, before.created + 2);
            EXPECT_EQ(CountsOf(c.kind).alive, before.alive + 2);
            // After the copy and the reassignment, sharedFirst is the only holder of the first
            // object and two holders share the second, so two objects are still alive.
            auto sharedFirst = first; // another holder is not another object
            first = second;
            EXPECT_EQ(CountsOf(c.kind).alive, before.alive + 2);
            // Emptying sharedFirst drops the first object's last reference, so exactly one of the
            // two remains alive.
            sharedFirst = THolder<MTObjects::MTReferencedTypeBase>();
            EXPECT_EQ(CountsOf(c.kind).alive, before.alive + 1);
        }
        // Created only ever grows; leaving the scope releases the second object, so alive returns
        // to its earlier value.
        EXPECT_EQ(CountsOf(c.kind).created, before.created + 2);
        EXPECT_EQ(CountsOf(c.kind).alive, before.alive);
    }
}

TEST(EngineContext, CopiedObjectsAndObjectsOfLaterPartsAreCounted)
{
    const EngineObjectCounts listeners = CountsOf(EngineObjectKind::CallListener);
    {
        TestCallListener original;
        // A copy-constructed listener counts as a creation of its own, giving two with the stack
        // original.
        THolder<ICallListener> copy = new TestCallListener(original);
        EXPECT_EQ(CountsOf(EngineObjectKind::CallListener).created, listeners.created + 2);
        EXPECT_EQ(CountsOf(EngineObjectKind::CallListener).alive, listeners.alive + 2);
    }
    EXPECT_EQ(CountsOf(EngineObjectKind::CallListener).alive, listeners.alive);

    // These kinds are counted through EngineObjectCount, which counts a creation on construction
    // and an end on destruction, as the checks below expect.
    for (auto kind : {EngineObjectKind::Call, EngineObjectKind::Line, EngineObjectKind::RegistrationDialogSet,
                      EngineObjectKind::InviteDialogSet}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const EngineObjectCounts before = CountsOf(kind);
        {
            EngineObjectCount counted(kind);
            EXPECT_EQ(CountsOf(kind).alive, before.alive + 1);
        }
        EXPECT_EQ(CountsOf(kind).created, before.created + 1);
        EXPECT_EQ(CountsOf(kind).alive, before.alive);
    }
}

TEST(EngineContext, SettingsHolderHandsOutAndReleasesSettings)
{
    const auto& context = GetBizCallFactory();
    std::atomic<bool> firstAlive{false};
    std::atomic<bool> secondAlive{false};

    // Before any SetGlobals the context has no settings, so the out holder stays empty.
    THolder<IGlobals> got;
    context->GetGlobals(&got);
    EXPECT_TRUE(got.IsNullOrInvalid()) << "no settings until the channel core hands them in";

    // The flag is expected to stay true while this settings object exists and to turn false once
    // it is destroyed.
    context->SetGlobals(new TestGlobals(5060, &firstAlive));
    context->GetGlobals(&got);
    ASSERT_FALSE(got.IsNullOrInvalid());
    EXPECT_EQ(got->GetLocalSipPort(), 5060);
    EXPECT_EQ(got->GetBindAddress(), "");

    // Replacing the settings drops the context's reference, but `got` still holds the first
    // object, so it is destroyed only when `got` is emptied.
    context->SetGlobals(new TestGlobals(5070, &secondAlive));
    EXPECT_TRUE(firstAlive) << "a reader's copy keeps the replaced settings alive";
    got = THolder<IGlobals>();
    EXPECT_FALSE(firstAlive);

    // An empty holder removes the settings; the context held the only reference to the second
    // object, so it goes at once.
    context->SetGlobals(THolder<IGlobals>());
    EXPECT_FALSE(secondAlive);
    context->GetGlobals(nullptr); // a null out pointer is ignored

    THolder<ILogSink> sink;
    context->GetLogSink(&sink);
    EXPECT_TRUE(sink.IsNullOrInvalid()) << "nothing installs a log sink";
}

TEST(EngineContext, CreateLineNeedsTheStackAndFillsInDefaultListeners)
{
    const auto& context = GetBizCallFactory();
    THolder<ILineListener> defaultLineListener = new TestLineListener();
    THolder<ICallListener> defaultCallListener = new TestCallListener();
    context->SetDefaultLineListener(defaultLineListener);
    context->SetDefaultCallListener(defaultCallListener);
    THolder<ILineListener> ownLineListener = new TestLineListener();
    THolder<ICallListener> ownCallListener = new TestCallListener();

    // The holder is filled beforehand so the check shows that CreateLine empties it rather than
    // leaving it untouched.
    THolder<ILine> line = new TestLine(nullptr, nullptr);
    context->CreateLine(&line, ownLineListener, ownCallListener);
    EXPECT_EQ(line.Get(), nullptr) << "without a running stack the out holder is emptied";

    // Installing a line creator is what lets CreateLine make lines; this one keeps the listeners
    // it is given so the cases can inspect them.
    context->SetLineCreator([](THolder<ILine>* out, THolder<ILineListener> listener, THolder<ICallListener> calls) {
        *out = new TestLine(std::move(listener), std::move(calls));
    });

    struct Case {
        const char* name;
        THolder<ILineListener> lineListener;
        THolder<ICallListener> callListener;
        ILineListener* expectedLineListener;
        ICallListener* expectedCallListener;
    };
    // Each listener is replaced by its default on its own when empty or invalid (the false
    // argument makes IsObjectValid false), as the mixed case shows.
    const Case cases[] = {
        {"own listeners", ownLineListener, ownCallListener, ownLineListener.Get(), ownCallListener.Get()},
        {"empty listeners", nullptr, nullptr, defaultLineListener.Get(), defaultCallListener.Get()},
        {"invalid listeners", new TestLineListener(nullptr, false), new TestCallListener(nullptr, false),
         defaultLineListener.Get(), defaultCallListener.Get()},
        {"mixed", nullptr, ownCallListener, defaultLineListener.Get(), ownCallListener.Get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THolder<ILine> made;
        context->CreateLine(&made, c.lineListener, c.callListener);
        // The cast proves the line came from the creator installed above.
        auto* testLine = dynamic_cast<TestLine*>(made.Get());
        ASSERT_NE(testLine, nullptr);
        EXPECT_EQ(testLine->listener.Get(), c.expectedLineListener);
        EXPECT_EQ(testLine->callListener.Get(), c.expectedCallListener);
    }

    // An empty LineCreator removes the creator, and CreateLine again empties the out holder.
    context->SetLineCreator(LineCreator());
    context->CreateLine(&line, nullptr, nullptr);
    EXPECT_EQ(line.Get(), nullptr) << "after the stack stops no line is made";
    // Resets the defaults so the context no longer holds this test's listeners.
    context->SetDefaultLineListener(nullptr);
    context->SetDefaultCallListener(nullptr);
}

TEST(EngineContextThreads, SettingsReplacedWhileRead)
{
    const auto& context = GetBizCallFactory();
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    // Four readers keep fetching settings and the log sink while the main thread replaces the
    // settings 2000 times underneath them.
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                THolder<IGlobals> settings;
                context->GetGlobals(&settings);
                // Every installed object reports a port of 5000 or more (5000 + i), so a lower
                // port is a read that did not see one of them intact.
                if (!settings.IsNullOrInvalid() && settings->GetLocalSipPort() < 5000)
                    ++badReads;
                THolder<ILogSink> sink;
                context->GetLogSink(&sink);
            }
        });
    }
    for (int i = 0; i < 2000; ++i)
        context->SetGlobals(new TestGlobals(5000 + i));
    stop = true;
    for (auto& reader : readers)
        reader.join();
    // Cleared only after every reader has joined, so no read overlaps the final release.
    context->SetGlobals(nullptr);
    EXPECT_EQ(badReads.load(), 0);
}

// Engine objects held by statics are released during process exit, possibly after other statics
// are gone; the context they report to must still be there.
TEST(EngineContextDeathTest, ObjectsReleasedAtProcessExitStillFindTheContext)
{
    // The threadsafe style runs the child as a fresh execution of the test binary instead of a
    // plain fork of this multithreaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statics are destroyed during std::exit, after the test body; a crash there would change
    // the exit code from 0.
    EXPECT_EXIT(
        {
            static THolder<ICallListener> keptUntilExit;
            static THolder<IEngineCommand> alsoKept;
            keptUntilExit = new TestCallListener();
            alsoKept = new TestCommand();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
