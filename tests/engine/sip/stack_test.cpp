/*
 * Exercises the SIP stack's start and stop, and its single dialog thread. A start binds UDP and
 * TCP on the chosen port, and TLS on the next one when allowSecure is set. Resetting the returned
 * pointer releases those ports and joins the thread, and a failed start must leave no socket or
 * thread behind. Commands posted from any thread run on the dialog thread: immediate ones in
 * posting order, delayed ones no sooner than their delay even if the wall clock jumps. Commands
 * still queued at stop are destroyed without running.
 */
#include "engine/sip/Stack.h"

#include "support/LocalPorts.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::FreeLocalPort;
using testsupport::OwnBoundPorts;

StackSettings loopback(int port)
{
    StackSettings s;
    s.localPort = port;
    s.bindAddress = "127.0.0.1";
    return s;
}

// Holds a port on 127.0.0.1 for the life of the object.
class PortBlocker {
public:
    // A TCP blocker also listens, so the port is taken for listening and not just bound; if the
    // socket or bind fails, Bound() reports false.
    PortBlocker(int type, int port)
    {
        fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (bound_ && type == SOCK_STREAM)
            listen(fd_, 1);
    }
    ~PortBlocker() { close(fd_); }
    bool Bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// Records where and whether it ran, and whether it was destroyed.
class ProbeCommand : public DumCommand {
public:
    // `destroyed` may be null; otherwise the destructor counts each destruction, whether or not
    // the command ran.
    ProbeCommand(std::function<void()> onRun, std::atomic<int>* destroyed)
        : onRun_(std::move(onRun)), destroyed_(destroyed) {}
    ~ProbeCommand() override
    {
        if (destroyed_)
            ++*destroyed_;
    }
    void executeCommand() override { onRun_(); }

private:
    std::function<void()> onRun_;
    std::atomic<int>* destroyed_;
};

// Blocks the caller until the dialog thread has run `f`; since commands run in posting order,
// everything posted earlier has run by then too. The by-reference captures stay valid because the
// caller waits on the promise.
template <typename F>
void runOnDialogThread(Stack& stack, F&& f)
{
    std::promise<void> done;
    stack.Post([&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

TEST(Stack, ListensOnUdpAndTcpOfThePortAndReleasesThemAtStop)
{
    int port = FreeLocalPort();
    ASSERT_GT(port, 0);
    auto stack = Stack::Start(loopback(port));
    ASSERT_TRUE(stack);
    auto bound = OwnBoundPorts();
    EXPECT_TRUE(bound.count({"udp", port}));
    EXPECT_TRUE(bound.count({"tcp", port}));
    // Port + 1 is where the TLS listener goes, so it must stay free without the secure setting.
    EXPECT_FALSE(bound.count({"tcp", port + 1})) << "no TLS without the secure setting";
    stack.reset();
    bound = OwnBoundPorts();
    EXPECT_FALSE(bound.count({"udp", port}));
    EXPECT_FALSE(bound.count({"tcp", port}));
}

TEST(Stack, SecureStackAddsTlsOnTheNextPort)
{
    char folder[] = "/tmp/vt-stack-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    int port = FreeLocalPort(1);
    StackSettings s = loopback(port);
    s.allowSecure = true;
    s.caPath = folder;
    auto stack = Stack::Start(s);
    ASSERT_TRUE(stack);
    auto bound = OwnBoundPorts();
    EXPECT_TRUE(bound.count({"udp", port}));
    EXPECT_TRUE(bound.count({"tcp", port}));
    EXPECT_TRUE(bound.count({"tcp", port + 1}));
    stack.reset();
    rmdir(folder);
}

TEST(Stack, PortZeroGivesTlsASystemChosenPortNotPortOne)
{
    char folder[] = "/tmp/vt-stack-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    // Ports bound before the start are set aside, so that only the stack's new sockets are
    // counted.
    auto before = OwnBoundPorts();
    StackSettings s = loopback(0);
    s.allowSecure = true;
    s.caPath = folder;
    auto stack = Stack::Start(s);
    ASSERT_TRUE(stack);
    auto after = OwnBoundPorts();
    std::set<int> udp, tcp;
    for (const auto& entry : after) {
        if (before.count(entry))
            continue;
        (entry.first == "udp" ? udp : tcp).insert(entry.second);
    }
    ASSERT_EQ(udp.size(), 1u);
    ASSERT_EQ(tcp.size(), 2u) << "TCP and TLS";
    EXPECT_TRUE(tcp.count(*udp.begin())) << "UDP and TCP share the chosen port";
    // With port 0, the TLS port must also be chosen by the system rather than computed as 0 + 1.
    EXPECT_FALSE(tcp.count(1));
    for (int p : tcp)
        EXPECT_GT(p, 1024);
    stack.reset();
    rmdir(folder);
}

TEST(Stack, BusyPortMakesTheStartFailCleanly)
{
    // A sanitizer's own helper thread starts with the process's first thread: before the threads are listed.
    std::thread([] {}).join();
    char folder[] = "/tmp/vt-stack-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    struct Case {
        const char* name;
        int type;
        int offset;
        bool secure;
    };
    const Case cases[] = {
        {"UDP port taken", SOCK_DGRAM, 0, false},
        {"TCP port taken", SOCK_STREAM, 0, false},
        {"TLS port taken", SOCK_STREAM, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = FreeLocalPort(1);
        // An offset of 1 blocks the TLS port, which only the secure case opens; offset 0 blocks
        // the shared UDP/TCP port.
        PortBlocker blocker(c.type, port + c.offset);
        ASSERT_TRUE(blocker.Bound());
        // This snapshot is taken before the start, so any thread the failed start created can be
        // checked for having ended.
        const std::set<int> threads = testsupport::OwnThreadIds();
        StackSettings s = loopback(port);
        s.allowSecure = c.secure;
        s.caPath = folder;
        auto before = OwnBoundPorts();
        EXPECT_FALSE(Stack::Start(s));
        // Set equality also catches a partial start, for example UDP bound and then TCP refused,
        // that left UDP open.
        EXPECT_EQ(OwnBoundPorts(), before) << "nothing stays bound";
        EXPECT_TRUE(testsupport::OwnThreadsGone(testsupport::OwnThreadsNotIn(threads))) << "no thread stays behind";
    }
    rmdir(folder);
}

TEST(Stack, UnreadableCertificateFolderFailsTheSecureStart)
{
    StackSettings s = loopback(FreeLocalPort(1));
    s.allowSecure = true;
    s.caPath = "/nonexistent/velmar-certificates";
    EXPECT_FALSE(Stack::Start(s));
}

TEST(StackThreads, StopJoinsTheDialogThread)
{
    // Sanitizer runtimes start a helper thread of their own at the process's first thread creation:
    // create one first so that the only new thread below is the stack's. Threads are told apart by id:
    // the one just joined may still be listed for a moment.
    std::thread([] {}).join();
    const std::set<int> threads = testsupport::OwnThreadIds();
    auto stack = Stack::Start(loopback(FreeLocalPort()));
    ASSERT_TRUE(stack);
    const std::set<int> started = testsupport::OwnThreadsNotIn(threads);
    EXPECT_EQ(started.size(), 1u) << "one thread runs the whole SIP side";
    stack.reset();
    EXPECT_TRUE(testsupport::OwnThreadsGone(started)) << "the stop ends it";
}

TEST(StackThreads, CommandsRunOnTheDialogThreadInPostingOrder)
{
    auto stack = Stack::Start(loopback(FreeLocalPort()));
    ASSERT_TRUE(stack);
    EXPECT_FALSE(stack->IsDialogThread());

    // 4 posters × 200 commands gives 800 commands. Only each poster's own order is checked,
    // because posts from different threads interleave.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offThread {0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                stack->Post([&, t, i] {
                    if (!stack->IsDialogThread() || std::this_thread::get_id() != stack->DialogThreadId())
                        ++offThread;
                    seen[t].push_back(i); // only the dialog thread touches `seen`
                });
            }
        });
    }
    for (auto& p : posters)
        p.join();
    // This empty command is queued after all 800, so once it has run every one of them has too.
    runOnDialogThread(*stack, [] {});
    EXPECT_EQ(offThread.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(StackThreads, DelayedCommandRunsNoEarlierThanItsDelay)
{
    auto stack = Stack::Start(loopback(FreeLocalPort()));
    ASSERT_TRUE(stack);
    std::promise<std::chrono::steady_clock::time_point> ran;
    std::atomic<int> destroyed {0};
    const auto posted = std::chrono::steady_clock::now();
    stack->PostDelayed(std::make_unique<ProbeCommand>(
                           [&] {
                               EXPECT_TRUE(stack->IsDialogThread());
                               ran.set_value(std::chrono::steady_clock::now());
                           },
                           &destroyed),
        300);
    // An immediate command posted later runs first.
    std::atomic<bool> immediateFirst {false};
    auto future = ran.get_future();
    // Asked on the dialog thread with a zero wait: if the 300 ms command has not yet set its
    // promise, the immediate command ran first.
    runOnDialogThread(*stack, [&] { immediateFirst = future.wait_for(std::chrono::seconds(0)) != std::future_status::ready; });
    EXPECT_TRUE(immediateFirst);
    auto when = future.get();
    EXPECT_GE(when - posted, std::chrono::milliseconds(300));
    stack.reset();
    // Exactly one destruction: the command was freed after running, and the stop did not free it a
    // second time.
    EXPECT_EQ(destroyed.load(), 1);
}

// The library's clock hook: every reading of the wall clock it makes passes through it.
extern "C" void (*_su_time)(su_time_t* tv);

namespace {
// Microseconds that the hook adds to every wall-clock reading.
std::atomic<long> wallClockAheadUs {0};
// Carries whole seconds into tv_sec. For example, tv_usec 500000 plus 900000 gives 1400000, so
// tv_sec rises by 1 and tv_usec becomes 400000.
void wallClockSetForward(su_time_t* tv)
{
    const long total = static_cast<long>(tv->tv_usec) + wallClockAheadUs.load();
    tv->tv_sec += static_cast<unsigned long>(total / 1000000);
    tv->tv_usec = static_cast<unsigned long>(total % 1000000);
}
} // namespace

TEST(StackThreads, DelayedCommandWaitsItsDelayWhenTheWallClockIsSetForward)
{
    auto stack = Stack::Start(loopback(FreeLocalPort()));
    ASSERT_TRUE(stack);
    std::promise<std::chrono::steady_clock::time_point> ran;
    std::atomic<int> destroyed {0};
    const auto posted = std::chrono::steady_clock::now();
    stack->PostDelayed(std::make_unique<ProbeCommand>([&] { ran.set_value(std::chrono::steady_clock::now()); },
                                                      &destroyed),
        1000);
    // The wall clock moves 900 ms forward; the dialog thread reads it when the command that moves it has run.
    void (*const usual)(su_time_t*) = _su_time;
    // The hook is swapped on the dialog thread, so the change falls between the stack's own clock
    // readings.
    runOnDialogThread(*stack, [] {
        wallClockAheadUs = 900000;
        _su_time = wallClockSetForward;
    });
    auto future = ran.get_future();
    const auto when = future.get();
    runOnDialogThread(*stack, [usual] { _su_time = usual; });
    // Measured on the steady clock. A delay that followed the wall clock would have ended about
    // 100 ms after posting, once the clock jumped 900 ms ahead.
    EXPECT_GE(when - posted, std::chrono::milliseconds(1000));
    stack.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(StackThreads, CommandsLeftAtStopAreDestroyedUnrun)
{
    auto stack = Stack::Start(loopback(FreeLocalPort()));
    ASSERT_TRUE(stack);
    std::atomic<int> runs {0};
    std::atomic<int> destroyed {0};
    // Hold the dialog thread so that the next commands stay queued until the stop.
    std::promise<void> release;
    std::promise<void> holding;
    auto releaseFuture = release.get_future();
    // This command occupies the dialog thread until `release` is set, so everything posted after
    // it stays queued.
    stack->Post([&] {
        holding.set_value();
        releaseFuture.wait();
    });
    holding.get_future().wait();
    // Five immediate probes plus one delayed by 60 s give the six expected to be destroyed unrun.
    for (int i = 0; i < 5; ++i)
        stack->Post(std::make_unique<ProbeCommand>([&] { ++runs; }, &destroyed));
    stack->PostDelayed(std::make_unique<ProbeCommand>([&] { ++runs; }, &destroyed), 60000);
    // A raw pointer is used because `stack` itself is being reset on the stopper thread while this
    // thread keeps posting.
    Stack* raw = stack.get();
    std::thread stopper([&] { stack.reset(); });
    // The stop is under way once posting is refused; the held dialog thread keeps `raw` alive till then.
    // Accepted probes stay queued behind the held command, so only a refused one is destroyed at once.
    std::atomic<int> probes {0};
    // An accepted probe stays queued, so `probes` does not move. A refused probe is destroyed at
    // once and raises it, which shows the stop has begun refusing posts.
    while (true) {
        const int before = probes.load();
        raw->Post(std::make_unique<ProbeCommand>([] {}, &probes));
        if (probes.load() > before)
            break;
        std::this_thread::yield();
    }
    release.set_value();
    stopper.join();
    EXPECT_EQ(runs.load(), 0);
    // These six are counted apart from the loop's probes, which use their own counter.
    EXPECT_EQ(destroyed.load(), 6);
}

} // namespace
