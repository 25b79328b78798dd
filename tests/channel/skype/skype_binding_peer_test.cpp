// The core library's Skype binding against the real stand-in client.

#include "channel/bridge/SkypeDigitSender.h"
#include "channel/skype/SkypeAutomation.h"
#include "skype/ControlClient.h"
#include "skype/protocol/SkypeProtocol.h"
#include "tests/skype/StatusStorm.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SkypeStandIn.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "support/TrimmedText.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using MTObjects::THolder;
using namespace std::chrono_literals;

using testsupport::kPatience;

// One delivered event as the test sees it. callId stays -1 when the event carries no call, and
// thread records which thread delivered it.
struct Seen {
    int dispatchId = 0;
    long status = 0;
    long callId = -1;
    std::string digit;
    std::thread::id thread;
};

// Records every event and, like the channel, attaches again when the client asks for it.
class RecordingSink : public ISkypeEventSink {
public:
    // root_ may be null, in which case no re-attach is made.
    explicit RecordingSink(ISkypeRoot* root = nullptr) : root_(root) {}

    // The root to attach again through; set before the sink subscribes.
    void reattachThrough(ISkypeRoot* root) { root_ = root; }

    // Runs on the binding's event thread. The re-attach call is made before mutex_ is taken, so
    // the binding is never called while a waiting test holds that lock.
    void Invoke(const SkypeEvent& event) override
    {
        Seen seen{event.dispatchId, event.status, -1, event.digit, std::this_thread::get_id()};
        if (event.call)
            seen.callId = event.call->GetCallId();
        if (root_ && event.dispatchId == SkypeEvent::kAttachmentStatus && event.status == 4)
            root_->AttachClient(root_->GetProtocolVersion(), 0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(seen);
            if (event.call)
                calls_.push_back(event.call);
        }
        // The notify comes after the lock is released, so the woken waiter can take the mutex at
        // once.
        changed_.notify_all();
    }

    // The next event; fails the test when none comes.
    Seen next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // After kPatience with nothing queued, a default Seen is returned whose dispatchId of 0
        // marks the timeout to the callers below.
        if (!changed_.wait_for(lock, kPatience, [this] { return !seen_.empty(); })) {
            ADD_FAILURE() << "no event arrived";
            return {};
        }
        Seen seen = seen_.front();
        seen_.pop_front();
        return seen;
    }

    // Consumes exactly one event, whatever it is.
    void expect(int dispatchId, long status)
    {
        const Seen seen = next();
        EXPECT_EQ(seen.dispatchId, dispatchId);
        EXPECT_EQ(seen.status, status) << "event " << dispatchId;
    }

    // Skips other events until this one; fails the test when it does not come.
    void skipTo(int dispatchId, long status)
    {
        // A dispatchId of 0 means next() already reported a timeout, so the loop returns without
        // adding a second failure.
        for (int i = 0; i < 1000; ++i) {
            const Seen seen = next();
            if (seen.dispatchId == 0 || (seen.dispatchId == dispatchId && seen.status == status))
                return;
        }
        ADD_FAILURE() << "event " << dispatchId << " " << status << " never came";
    }

    // After AttachClient: the attach succeeds, perhaps after the binding first reported the client not yet
    // found and then found (the binding may still be connecting), and the client reports its state.
    void expectAttached(long connection, long userStatus)
    {
        // A typical trace: 4/3, then 4/4, then 4/0 ends the loop; then 5/connection and
        // 6/userStatus. Any dispatch other than 4 fails and leaves the loop.
        for (;;) {
            const Seen seen = next();
            EXPECT_EQ(seen.dispatchId, 4);
            if (seen.dispatchId != 4 || seen.status == 0)
                break;
            EXPECT_TRUE(seen.status == 3 || seen.status == 4) << seen.status;
        }
        expect(5, connection);
        expect(6, userStatus);
    }

    // The call object of the latest call event.
    THolder<ISkypeCall> lastCall()
    {
        // Returns an empty holder when no event has carried a call yet.
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.empty() ? THolder<ISkypeCall>() : calls_.back();
    }

private:
    // Not owned by the sink; set by the test before the sink subscribes.
    ISkypeRoot* root_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Seen> seen_;
    // Keeps every call object seen in an event alive for as long as the sink exists.
    std::vector<THolder<ISkypeCall>> calls_;
};

using testsupport::trimmed;

// Runs skypectl and reports a non-zero exit together with the first argument and stderr, then
// returns stdout trimmed.
std::string ctl(const std::vector<std::string>& args)
{
    const ProgramResult result = skypectl(args);
    EXPECT_EQ(result.exitCode, 0) << args.front() << ": " << result.err;
    return trimmed(result.out);
}

// The operation must throw a SkypeException whose message contains part; an empty part matches any
// message. Other exception types are not caught here.
void expectFailure(const std::function<void()>& operation, const std::string& part)
{
    try {
        operation();
        ADD_FAILURE() << "no exception";
    } catch (const SkypeException& failure) {
        EXPECT_NE(std::string(failure.what()).find(part), std::string::npos) << failure.what();
    }
}

// CreateSkypeRoot gives a null holder unless the program path names an executable file. The cases
// cover an empty path, a missing file, a script without execute bits and a folder.
TEST(SkypeBinding, NoAutomationWithoutTheClientProgram)
{
    SkypeTestAccount account;
    const std::string plain = (account.root() / "plain-file").string();
    vt_test::writeFileBytes(plain, "#!/bin/sh\n");
    // Mode 0644 leaves the file present but not executable.
    chmod(plain.c_str(), 0644);
    struct Case {
        const char* name;
        std::string program;
        bool available;
    };
    const Case cases[] = {
        {"unset", "", false},
        {"missing", (account.root() / "no-such-program").string(), false},
        {"not executable", plain, false},
        {"a folder", account.root().string(), false},
        {"the client", skypeProgram(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreateSkypeRoot(c.program, account.skypeFolder()).Get() != nullptr, c.available);
    }
}

class SkypeBindingThreads : public ::testing::Test {
protected:
    // alice signed in on a running client, with the Skype user bob answering at once (`peer` adds to
    // skypectl's "peer bob"); the binding attached, its events going to `sink`, subscribed as `cookie`.
    THolder<ISkypeRoot> AttachedWithBob(RecordingSink& sink, unsigned long& cookie,
                                        const std::vector<std::string>& peer = {})
    {
        // Order of steps: sign in, start the client, add the peer, create the root, hand the root
        // to the sink, subscribe, then attach. Handing the root over before Advise means that even
        // the first attach request can be answered from the handler.
        EXPECT_EQ(skypectl({"login", "alice"}).exitCode, 0);
        EXPECT_TRUE(client.start());
        std::vector<std::string> args {"peer", "bob", "--answer", "after=0"};
        args.insert(args.end(), peer.begin(), peer.end());
        ctl(args);
        THolder<ISkypeRoot> root = CreateSkypeRoot(skypeProgram(), account.skypeFolder());
        sink.reattachThrough(root.Get());
        cookie = root->Advise(&sink);
        root->AttachClient(root->GetProtocolVersion(), 0);
        // After attaching, the connection status is expected to be 3 and the user status 1.
        sink.expectAttached(3, 1);
        return root;
    }

    SkypeTestAccount account;
    SkypeStandIn client;
};

// The root is created while no client runs. It still reports its protocol version, reports the
// client as not available (4/3) on a thread other than the test's, and throws for anything that
// needs the client.
TEST_F(SkypeBindingThreads, AttachesWhenTheClientComesAndGoes)
{
    ASSERT_EQ(skypectl({"login", "alice"}).exitCode, 0);
    THolder<ISkypeRoot> root = CreateSkypeRoot(skypeProgram(), account.skypeFolder());
    ASSERT_TRUE(root);
    RecordingSink sink(root.Get());
    const unsigned long cookie = root->Advise(&sink);
    EXPECT_NE(cookie, 0u);

    // No client yet: the binding still answers, and says the client is not available.
    EXPECT_EQ(root->GetProtocolVersion(), skypeproto::kProtocolVersion);
    root->AttachClient(root->GetProtocolVersion(), 0);
    const Seen notAvailable = sink.next();
    EXPECT_EQ(notAvailable.dispatchId, 4);
    EXPECT_EQ(notAvailable.status, 3);
    EXPECT_NE(notAvailable.thread, std::this_thread::get_id());
    expectFailure([&] { root->GetLoggedUser(); }, "no Skype client is running");
    expectFailure([&] { root->GetClientProgram(); }, "no Skype client is running");

    // The second round runs after a kill, showing that the same root attaches to a new client
    // process.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "start after a crash");
        ASSERT_TRUE(client.start());
        // The client appears: attach requested; the sink attaches again from its handler, which works only
        // because handlers never run on the thread that reads the client's answers.
        sink.expect(4, 4);
        sink.expect(4, 0);
        sink.expect(5, 3);
        sink.expect(6, 1);
        EXPECT_EQ(root->GetLoggedUser(), "alice");
        // The credit is set through skypectl and read back through the profile. Using 150+round
        // makes each round's value differ, so it must come from the current process.
        ctl({"credit", std::to_string(150 + round)});
        EXPECT_EQ(root->GetUserProfile()->GetCredit(), 150 + round);
        EXPECT_EQ(root->GetClientProgram()->GetProcessId(), client.pid());
        ctl({"status", "dnd"});
        // Setting dnd through skypectl arrives as user status 4.
        sink.expect(6, 4);

        client.kill();
        // Once the client is killed, the binding reports the client as not available again (4/3).
        sink.expect(4, 3);
        expectFailure([&] { root->GetLoggedUser(); }, "");
    }
    // A cookie is valid for one Unadvise only; the second one returns false.
    EXPECT_TRUE(root->Unadvise(cookie));
    EXPECT_FALSE(root->Unadvise(cookie));
}

TEST_F(SkypeBindingThreads, CallsBothWays)
{
    RecordingSink sink;
    unsigned long cookie = 0;
    THolder<ISkypeRoot> root = AttachedWithBob(sink, cookie, {"--display", "Bob B"});

    // The channel calls a Skype user.
    THolder<ISkypeCall> out = root->StartCall("bob", "", "", "");
    ASSERT_TRUE(out);
    // The outgoing call passes through states 1, 4 and 5, each event carrying the same call id.
    for (long status : {1, 4, 5}) {
        const Seen seen = sink.next();
        EXPECT_EQ(seen.dispatchId, 8);
        EXPECT_EQ(seen.status, status);
        EXPECT_EQ(seen.callId, out->GetCallId());
    }
    EXPECT_EQ(sink.lastCall()->GetCallId(), out->GetCallId());
    EXPECT_EQ(out->GetPeerName(), "bob");
    EXPECT_EQ(out->GetPeerDisplayName(), "Bob B");
    EXPECT_EQ(out->GetCallKind(), 3);
    EXPECT_EQ(out->GetCallState(), 5);
    out->SendDigit("4");
    out->SendDigit("#");
    // "4" and "#" are accepted and "x" throws; the accepted digits show up later as "4#" in the
    // client's call list.
    expectFailure([&] { out->SendDigit("x"); }, "not a DTMF digit");
    expectFailure([&] { out->SetInputPort(0, "5000"); }, "device type");
    out->Hold();
    // Hold reports state 12, and Unhold returns the call to 5.
    sink.expect(8, 12);
    out->Unhold();
    sink.expect(8, 5);
    // The calls listing gives the id, peer, kind, state and the digits received.
    EXPECT_NE(ctl({"calls"}).find(std::to_string(out->GetCallId()) + " bob 3 5 4#"), std::string::npos);
    out->HangUp();
    sink.expect(8, 7);
    // Hanging up a call that has already ended throws.
    expectFailure([&] { out->HangUp(); }, "has ended");

    // A user the network does not know.
    THolder<ISkypeCall> unknown = root->StartCall("nobody.here", "", "", "");
    sink.expect(8, 1);
    sink.expect(8, 3);
    EXPECT_EQ(unknown->GetEndReason(), 1);

    // A Skype user calls the channel.
    const std::string id = ctl({"call-in", "carol", "--display", "Carol C"});
    const Seen ringing = sink.next();
    EXPECT_EQ(ringing.dispatchId, 8);
    EXPECT_EQ(ringing.status, 4);
    EXPECT_EQ(std::to_string(ringing.callId), id);
    THolder<ISkypeCall> in = sink.lastCall();
    EXPECT_EQ(in->GetCallKind(), 2);
    EXPECT_EQ(in->GetPeerDisplayName(), "Carol C");
    in->Answer();
    sink.expect(8, 5);
    // A digit sent from the peer's side arrives as dispatch 14 with its digit and the call's id.
    ctl({"dtmf", id, "5"});
    const Seen digit = sink.next();
    EXPECT_EQ(digit.dispatchId, 14);
    EXPECT_EQ(digit.digit, "5");
    EXPECT_EQ(std::to_string(digit.callId), id);
    // Transfer is allowed to another user but not to alice, the account signed in on the client.
    EXPECT_TRUE(in->IsTransferAllowed("dave"));
    EXPECT_FALSE(in->IsTransferAllowed("alice"));
    in->Transfer("dave");
    // A transfer reports state 21 and then 22.
    sink.expect(8, 21);
    sink.expect(8, 22);
    EXPECT_TRUE(root->Unadvise(cookie));
}

// A digit that the client refuses for a call in progress is logged as not sent; the next one goes through.
TEST_F(SkypeBindingThreads, ADigitTheClientRefusesIsLoggedAsNotSent)
{
    RecordingSink sink;
    unsigned long cookie = 0;
    THolder<ISkypeRoot> root = AttachedWithBob(sink, cookie);
    THolder<ISkypeCall> out = root->StartCall("bob", "", "", "");
    ASSERT_TRUE(out);
    // The log capture starts only once the call is up, so the attach and call lines are not
    // counted.
    for (long status : {1, 4, 5})
        sink.expect(8, status);
    vt_test::LogCapture log;
    {
        // The block ends the sender before the log is read. The wait below polls the client's call
        // list until "4" is recorded, which shows the digit after the refused "x" still went
        // through.
        CSkypeDigitSender sender;
        sender.post(out, 7, "x");
        sender.post(out, 7, "4");
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return ctl({"calls"}).find(std::to_string(out->GetCallId()) + " bob 3 5 4") != std::string::npos; },
            kPatience));
    }
    // Only the refused "x" is logged, naming the skype id 7 that was given to post.
    EXPECT_EQ(log.messages("Error"), std::vector<std::string> {"Could not send DTMF char for (skypeid: 7)"});
    out->HangUp();
    sink.expect(8, 7);
    EXPECT_TRUE(root->Unadvise(cookie));
}

// Each new client process numbers its calls from the start, so after a restart a fresh incoming
// call reuses the first call's id. The old call object must then fail with "has gone" rather than
// hang up dave's call.
TEST_F(SkypeBindingThreads, CallsOfAClientThatHasGoneAreNotConfused)
{
    ASSERT_EQ(skypectl({"login", "alice"}).exitCode, 0);
    ASSERT_TRUE(client.start());
    THolder<ISkypeRoot> root = CreateSkypeRoot(skypeProgram(), account.skypeFolder());
    RecordingSink sink(root.Get());
    const unsigned long cookie = root->Advise(&sink);
    root->AttachClient(root->GetProtocolVersion(), 0);
    sink.expectAttached(3, 1);
    const std::string first = ctl({"call-in", "carol"});
    sink.expect(8, 4);
    THolder<ISkypeCall> old = sink.lastCall();

    client.kill();
    sink.expect(4, 3);
    ASSERT_TRUE(client.start());
    sink.expect(4, 4);
    sink.expect(4, 0);
    sink.expect(5, 3);
    sink.expect(6, 1);
    // The new client numbers its calls afresh; the old object must not reach the new call.
    EXPECT_EQ(ctl({"call-in", "dave"}), first);
    sink.expect(8, 4);
    expectFailure([&] { old->HangUp(); }, "has gone");
    EXPECT_EQ(sink.lastCall()->GetPeerName(), "dave");
    EXPECT_TRUE(root->Unadvise(cookie));
}

// Unadvise must block until a handler already running returns. The handler blocks inside the first
// user-status event. Unadvise then runs on another thread while the test waits 200 ms before
// releasing the handler. Finding returned set right after Unadvise shows that it waited.
TEST_F(SkypeBindingThreads, UnadviseWaitsForTheHandlerInFlight)
{
    ASSERT_EQ(skypectl({"login", "alice"}).exitCode, 0);
    ASSERT_TRUE(client.start());
    THolder<ISkypeRoot> root = CreateSkypeRoot(skypeProgram(), account.skypeFolder());

    // A handler that holds on to the first user-status event until the test lets it go.
    struct BlockingSink : ISkypeEventSink {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool mayReturn = false;
        std::atomic<bool> returned{false};
        std::atomic<int> callsAfterUnadvise{0};
        std::atomic<bool> unadvised{false};
        ISkypeRoot* root = nullptr;
        void Invoke(const SkypeEvent& event) override
        {
            // unadvised is set only after Unadvise has returned, so any count here is a delivery
            // that should not have happened.
            if (unadvised)
                ++callsAfterUnadvise;
            if (event.dispatchId == SkypeEvent::kAttachmentStatus && event.status == 4)
                root->AttachClient(root->GetProtocolVersion(), 0);
            if (event.dispatchId != SkypeEvent::kUserStatus)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            // Only the first user-status event blocks; any later one returns at once.
            if (entered)
                return;
            entered = true;
            changed.notify_all();
            // wait releases the mutex while blocked, which lets the test thread take it to set
            // mayReturn.
            changed.wait(lock, [this] { return mayReturn; });
            returned = true;
        }
    } sink;
    sink.root = root.Get();
    const unsigned long cookie = root->Advise(&sink);
    root->AttachClient(root->GetProtocolVersion(), 0);
    {
        std::unique_lock<std::mutex> lock(sink.mutex);
        ASSERT_TRUE(sink.changed.wait_for(lock, kPatience, [&] { return sink.entered; }));
    }
    std::atomic<bool> returnedBeforeUnadviseEnded{false};
    std::thread unsubscriber([&] {
        EXPECT_TRUE(root->Unadvise(cookie));
        // Read straight after Unadvise returns, before anything else can change it.
        returnedBeforeUnadviseEnded = sink.returned.load();
        sink.unadvised = true;
    });
    // Give Unadvise every chance to return too early; then let the handler finish.
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.mayReturn = true;
    }
    sink.changed.notify_all();
    unsubscriber.join();
    EXPECT_TRUE(returnedBeforeUnadviseEnded);
    // Both commands produce events that the unsubscribed sink must not receive.
    ctl({"status", "away"});
    ctl({"call-in", "bob"});
    // Later events go to another sink only.
    RecordingSink later;
    const unsigned long laterCookie = root->Advise(&later);
    ctl({"status", "online"});
    // Waiting for the online status on the new sink gives the binding time to deliver the earlier
    // events before the count is checked.
    later.skipTo(6, 1);
    EXPECT_EQ(sink.callsAfterUnadvise, 0);
    EXPECT_TRUE(root->Unadvise(laterCookie));
}

// The root's own holder goes out of scope at the end of the setup block, so the sink's copy is the
// last reference. Dropping it from inside the handler must neither block nor lead to further
// deliveries.
TEST_F(SkypeBindingThreads, AHandlerMayUnadviseItselfAndReleaseTheRoot)
{
    ASSERT_EQ(skypectl({"login", "alice"}).exitCode, 0);
    ASSERT_TRUE(client.start());
    // Once armed, the first event makes the handler unsubscribe and drop the last reference to the root,
    // on the event thread itself.
    struct SelfRemovingSink : RecordingSink {
        std::mutex mutex;
        std::condition_variable done;
        THolder<ISkypeRoot> root;
        unsigned long cookie = 0;
        bool finished = false;
        std::atomic<int> callsAfterRelease{0};
        void Invoke(const SkypeEvent& event) override
        {
            // The lock is held while Unadvise runs from inside this same handler, so Unadvise must
            // not wait for the handler that called it.
            std::unique_lock<std::mutex> lock(mutex);
            if (finished) {
                ++callsAfterRelease;
                return;
            }
            if (!root) {
                // Unlocked first because the base Invoke may call AttachClient and takes its own
                // lock.
                lock.unlock();
                RecordingSink::Invoke(event);
                return;
            }
            root->Unadvise(cookie);
            // Assigning an empty holder drops the last reference to the root here, on the event
            // thread.
            root = THolder<ISkypeRoot>();
            finished = true;
            done.notify_all();
        }
    } sink;
    {
        THolder<ISkypeRoot> root = CreateSkypeRoot(skypeProgram(), account.skypeFolder());
        sink.reattachThrough(root.Get());
        const unsigned long cookie = root->Advise(&sink);
        root->AttachClient(root->GetProtocolVersion(), 0);
        sink.expectAttached(3, 1);
        // Arming under the mutex means the handler sees root and cookie set together.
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.root = root;
        sink.cookie = cookie;
    }
    // The status change produces the event that triggers the release.
    ctl({"status", "away"});
    std::unique_lock<std::mutex> lock(sink.mutex);
    ASSERT_TRUE(sink.done.wait_for(lock, kPatience, [&] { return sink.finished; }));
    lock.unlock();
    // The client goes on serving others, and the gone binding hears nothing more.
    ctl({"status", "online"});
    // The client still answers, with no calls listed.
    EXPECT_EQ(ctl({"calls"}), "");
    EXPECT_EQ(sink.callsAfterRelease, 0);
}

// Many events arrive while the channel unsubscribes and releases the binding, its handlers calling the
// client all the while; no handler may run once Unadvise has returned, and nothing may be left running.
TEST_F(SkypeBindingThreads, EventStormWhileShuttingDown)
{
    ASSERT_EQ(skypectl({"login", "alice"}).exitCode, 0);
    ASSERT_TRUE(client.start());
    for (bool unadviseFirst : {true, false}) {
        SCOPED_TRACE(unadviseFirst ? "unsubscribed, then released" : "released while subscribed");
        THolder<ISkypeRoot> root = CreateSkypeRoot(skypeProgram(), account.skypeFolder());
        struct CountingSink : ISkypeEventSink {
            ISkypeRoot* root = nullptr;
            std::atomic<int> events{0};
            std::atomic<int> late{0};
            std::atomic<bool> closed{false};
            void Invoke(const SkypeEvent& event) override
            {
                if (closed)
                    ++late;
                ++events;
                // Once the client or binding is going away, these calls may throw; such failures
                // are ignored so the storm goes on.
                try {
                    if (event.dispatchId == SkypeEvent::kAttachmentStatus && event.status == 4)
                        root->AttachClient(root->GetProtocolVersion(), 0);
                    root->GetLoggedUser();
                } catch (const SkypeException&) {
                }
            }
        };
        // Allocated on the heap so that reset can free it while the storm is still running.
        auto sink = std::make_unique<CountingSink>();
        sink->root = root.Get();
        const unsigned long cookie = root->Advise(sink.get());
        root->AttachClient(root->GetProtocolVersion(), 0);

        // Built on the account's folder, the storm keeps events coming until stop().
        StatusStorm storm(account.skypeFolder());
        testsupport::waitUntil([&] { return sink->events >= 200; }, kPatience);
        EXPECT_GE(sink->events, 200);
        if (unadviseFirst) {
            EXPECT_TRUE(root->Unadvise(cookie));
            // closed is set only after Unadvise has returned, so any Invoke from then on is
            // counted in late.
            sink->closed = true;
            root = THolder<ISkypeRoot>();
        } else {
            root = THolder<ISkypeRoot>();
            sink->closed = true;
        }
        sink.reset(); // a handler still running would touch freed memory
        storm.stop();
    }
    // With every root gone, the client is expected to stop with exit status 0.
    EXPECT_EQ(client.stop(), 0);
}

// Running as root, the test forks a child under another account that listens on the client socket
// path. The binding must connect, hang up without sending a byte, and report the client as not
// available.
TEST(SkypeBinding, RefusesAClientOfAnotherAccount)
{
    const auto other = ForkedChild::unprivilegedAccount();
    if (!other)
        GTEST_SKIP() << "needs root to act as another account";
    SkypeTestAccount account;
    // A folder that the other account may put its socket into.
    const std::string folder = (account.root() / "shared").string() + "/";
    std::filesystem::create_directories(folder);
    // 0755 lets the other account pass through the account root, and 0777 lets it create its
    // socket in the shared folder.
    chmod(account.root().c_str(), 0755);
    chmod(folder.c_str(), 0777);
    const std::string path = folder + skypeproto::kSocketName;
    ForkedChild impostor(
        [&](const ForkedChild::Output& output) {
            const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            skypeproto::makeAddress(path, address);
            // Exit code 10 marks a failed bind or listen in the child.
            if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                listen(listener, 4) != 0)
                return 10;
            output.line("listening");
            const int connection = accept(listener, nullptr, nullptr);
            // The binding must hang up without a word.
            char byte = 0;
            // recv returning 0 means the peer closed without sending anything (exit 0); any byte
            // received or error gives 11.
            return recv(connection, &byte, 1, 0) == 0 ? 0 : 11;
        },
        other);
    // The root is created only after the child is listening, so the socket already exists when the
    // binding looks for it.
    ASSERT_EQ(impostor.readLine(), "listening");
    THolder<ISkypeRoot> root = CreateSkypeRoot(skypeProgram(), folder);
    RecordingSink sink;
    const unsigned long cookie = root->Advise(&sink);
    root->AttachClient(root->GetProtocolVersion(), 0);
    // The foreign socket is reported as no client (4/3), and calls needing the client still throw
    // afterwards.
    sink.expect(4, 3);
    EXPECT_EQ(impostor.wait(), 0);
    expectFailure([&] { root->GetLoggedUser(); }, "no Skype client is running");
    EXPECT_TRUE(root->Unadvise(cookie));
}

} // namespace
