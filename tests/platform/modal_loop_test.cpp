/*
 * Tests ModalLoop, which runs posted tasks on the thread that calls run until the first end()
 * fixes its result, and Dialog, which runs such a loop between its init and destroy callbacks.
 * Handles taken from a loop can post, end or request a close from other threads and may outlive
 * the loop; after the loop is gone they report ended and refuse work. ChannelDialog and
 * ChildWindow write each callback into one shared log, so the tests can check the order of init,
 * commands, cancel and destruction, including when another thread ends the dialog at any moment.
 */
#include "platform/Dialog.h"
#include "platform/ModalLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Dialog;
using platform::ModalLoop;

// The second end(4) is ignored, and run() on an ended loop returns the stored 3 at once, even when
// called twice.
TEST(ModalLoop, FirstEndDecidesAndEndingAnEndedLoopDoesNothing)
{
    ModalLoop loop;
    EXPECT_FALSE(loop.ended());
    loop.end(3);
    loop.end(4);
    EXPECT_TRUE(loop.ended());
    EXPECT_EQ(loop.run(), 3);
    EXPECT_EQ(loop.run(), 3);
}

// Three tasks push 0, 1 and 2; the fourth ends the loop with 9, so the fifth never runs and is
// freed.
TEST(ModalLoop, RunsTasksInOrderUntilOneEndsItAndDropsTheRest)
{
    ModalLoop loop;
    std::vector<int> ran;
    // Only the dropped task captures witness, so a use_count of 1 afterwards shows the task was
    // destroyed, not kept in the queue.
    auto witness = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(loop.post([&ran, i] { ran.push_back(i); }));
    }
    loop.post([&loop] { loop.end(9); });
    loop.post([&ran, witness] { ran.push_back(99); });
    EXPECT_EQ(loop.run(), 9);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(witness.use_count(), 1); // the dropped task is gone, not kept
    // Posting to an ended loop returns false, so the caller knows the task will never run.
    EXPECT_FALSE(loop.post([] {}));
}

TEST(ModalLoop, HandleOutlivesTheLoopSafely)
{
    // A default handle belongs to no loop: it converts to false and behaves as ended.
    ModalLoop::Handle handle;
    EXPECT_FALSE(handle);
    EXPECT_TRUE(handle.ended());
    EXPECT_FALSE(handle.post([] {}));
    {
        ModalLoop loop;
        handle = loop.handle();
        auto witness = std::make_shared<int>(0);
        // This task is still queued when the loop goes out of scope.
        handle.post([witness] {});
        EXPECT_FALSE(handle.ended());
    }
    // Once the loop is destroyed, the handle sees it as ended and refuses posts and close
    // requests.
    EXPECT_TRUE(handle.ended());
    EXPECT_FALSE(handle.post([] {}));
    EXPECT_FALSE(handle.requestClose());
    handle.end(5); // nothing to end: no effect, no fault
}

// Without a close handler, a close request ends the loop with IDCANCEL; with one, each request
// calls the handler, which here ends the loop only on the second call.
TEST(ModalLoop, CloseRequestRunsTheCloseHandlerOrCancels)
{
    {
        ModalLoop loop;
        ASSERT_TRUE(loop.handle().requestClose());
        EXPECT_EQ(loop.run(), platform::IDCANCEL);
    }
    ModalLoop loop;
    int closes = 0;
    loop.setCloseHandler([&] {
        if (++closes == 2) {
            loop.end(42);
        }
    });
    loop.handle().requestClose();
    loop.handle().requestClose();
    EXPECT_EQ(loop.run(), 42);
    EXPECT_EQ(closes, 2);
}

// A hidden dialog that records its life and ignores OK, as the channel's dialog does.
class ChannelDialog : public Dialog {
public:
    // Callback names in the order they fire, shared with ChildWindow so that the two orders
    // interleave in one list.
    std::vector<std::string> log;
    std::function<void()> onInit;

    // Calling destroy from the derived destructor lets onDestroy still dispatch to this class,
    // which a call from the base destructor could not.
    ~ChannelDialog() override { destroy(); }

protected:
    void onInitDialog() override
    {
        // Records whether the window already exists when init runs; the tests expect "init".
        log.push_back(exists() ? "init" : "init without window");
        if (onInit) {
            onInit();
        }
    }
    void onOK() override { log.push_back("ok ignored"); }
    void onCancel() override
    {
        log.push_back("cancel");
        // Calls the base so the cancel still ends the dialog, which doModal then reports as
        // IDCANCEL.
        Dialog::onCancel();
    }
    // Records whether the loop had already ended when destruction began; the tests expect it to
    // have ended.
    void onDestroy() override { log.push_back(loop().ended() ? "destroy after loop" : "destroy in loop"); }
};

class ChildWindow : public platform::Window {
public:
    explicit ChildWindow(std::vector<std::string>& log) : log_(log) {}

protected:
    void onDestroy() override { log_.push_back("child destroy"); }

private:
    std::vector<std::string>& log_;
};

// OK is posted before the close, so the log shows "ok ignored" and then "cancel"; the child made
// under the dialog is destroyed after the dialog's own onDestroy.
TEST(Dialog, OkCommandIsIgnoredAndCloseRequestEndsWithCancel)
{
    ChannelDialog dialog;
    ChildWindow controller(dialog.log);
    dialog.onInit = [&] {
        // Created with the dialog as parent, so destroying the dialog also destroys it.
        controller.create(&dialog);
        dialog.postCommand(platform::IDOK);
        dialog.postClose();
    };
    EXPECT_EQ(dialog.doModal(), platform::IDCANCEL);
    EXPECT_EQ(dialog.log,
              (std::vector<std::string>{"init", "ok ignored", "cancel", "destroy after loop", "child destroy"}));
    EXPECT_FALSE(dialog.exists());
    EXPECT_FALSE(controller.exists());
}

// Ending inside init, or through loop().end before doModal, still runs init and destroy but no
// commands, and returns the given 0.
TEST(Dialog, EndDuringOrBeforeInitialisationEndsAtOnce)
{
    {
        ChannelDialog dialog;
        dialog.onInit = [&] { dialog.endDialog(0); };
        EXPECT_EQ(dialog.doModal(), 0);
        EXPECT_EQ(dialog.log, (std::vector<std::string>{"init", "destroy after loop"}));
    }
    // A stop request that came before the dialog ran is not lost.
    ChannelDialog dialog;
    dialog.loop().end(0);
    EXPECT_EQ(dialog.doModal(), 0);
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"init", "destroy after loop"}));
}

// The stopper's first end wins over its second, so run returns 7 wherever the two calls land.
TEST(ModalLoopThreads, EndedFromAnotherThread)
{
    ModalLoop loop;
    std::thread stopper([handle = loop.handle()] {
        handle.end(7);
        handle.end(8);
    });
    EXPECT_EQ(loop.run(), 7);
    stopper.join();
}

// 8 threads post 200 tasks each; the 1600th task to run ends the loop, so run returns only after
// every posted task has run on this thread.
TEST(ModalLoopThreads, TasksFromManyThreadsRunOnTheLoopsThread)
{
    constexpr int kThreads = 8;
    constexpr int kTasks = 200;
    ModalLoop loop;
    const auto loopThread = std::this_thread::get_id();
    int ran = 0; // touched only on the loop's thread
    bool allOnLoopThread = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, handle = loop.handle()] {
            for (int i = 0; i < kTasks; ++i) {
                handle.post([&] {
                    allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
                    if (++ran == kThreads * kTasks) {
                        loop.end(1);
                    }
                });
            }
        });
    }
    EXPECT_EQ(loop.run(), 1);
    for (auto& p : posters) {
        p.join();
    }
    EXPECT_EQ(ran, kThreads * kTasks);
    EXPECT_TRUE(allOnLoopThread);
}

TEST(ModalLoopThreads, AnotherThreadEndsADialogWhileItIsBeingDestroyed)
{
    // The stop thread keeps the loop's handle, never the dialog: its ends and posts may land before the
    // loop runs, while it runs, while the dialog is destroyed, or after it is gone.
    for (int round = 0; round < 300; ++round) {
        auto dialog = std::make_unique<ChannelDialog>();
        std::atomic<bool> go{false};
        // The loop handle is captured by value, so the stopper can keep calling it after
        // dialog.reset has destroyed the dialog.
        std::thread stopper([handle = dialog->loop(), &go, round] {
            while (!go.load()) {
            }
            for (int spin = 0; spin < round % 7; ++spin) {
                std::this_thread::yield();
            }
            handle.end(5);
            handle.requestClose();
            handle.post([] {});
            handle.end(6);
        });
        go.store(true);
        // end(5) is the stopper's first end, so it decides the result wherever it lands; the later
        // close request and end(6) change nothing.
        EXPECT_EQ(dialog->doModal(), 5);
        dialog.reset();
        stopper.join();
    }
}

} // namespace
