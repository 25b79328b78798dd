// What a local user outside the gateway's group can do to the gateway: each attack run as such a user of
// the test's own, against the real programs or the code they run, and what the gateway keeps.
#include "channel/config/SupportedCodecs.h"
#include "channel/state/TolvaneMonSockComm.h"
#include "common/SyncStop.h"
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/app/OtherUsers.h"
#include "monitor/service/service/ServicePaths.h"
#include "monitor/service/service/TolvaneMonService.h"
#include "monitor/service/app/UniAppWnd.h"
#include "platform/MarkerWindow.h"
#include "platform/UniqueFd.h"
#include "skype/TransferDesk.h"
#include "skype/protocol/TransferFolder.h"

#include "support/AbstractNameListener.h"
#include "support/AttackerCodecFolder.h"
#include "support/ForkedChild.h"
#include "support/LogReader.h"
#include "support/ReadLock.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "support/monitor/UsableGateway.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A namespace of its own: the tests of this folder are compiled together in batches.
namespace local_user_attacks {

using namespace monitor;
using testsupport::waitUntil;

constexpr const char* kMallory = "vtmallory";

class NoWork final : public IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent&) override {}
};

ForkedChild::Account accountOf(const char* name)
{
    const passwd* entry = getpwnam(name);
    return entry ? ForkedChild::Account{entry->pw_uid, entry->pw_gid} : ForkedChild::Account{0, 0};
}

struct stat statOf(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// What `account` may do with the all-channels event and the channel's own, as the programs open them;
// each one it may set, it sets.
std::string eventRightsOf(ForkedChild::Account account)
{
    ForkedChild child(
        [](const ForkedChild::Output& out) {
            SyncStopHandle all;
            SyncStopHandle channel;
            cmnGetSyncStop(0, "VelmarGWEVENT", all);
            cmnGetChannelSyncStop(vt_test::UsableGatewayTest::kAccount, channel);
            const auto rights = [](const SyncStopHandle& event) {
                return !event ? "none" : event->canSignal() && event->set() ? "set" : "waits";
            };
            out.line(std::string("all ") + rights(all) + ", channel " + rights(channel));
            return 0;
        },
        account);
    const std::string line = child.readLine();
    EXPECT_EQ(child.wait(), 0);
    return line;
}

// A 127.0.0.1 listener whose first connection's bytes it counts, as the attacker's program would.
int listenOn(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0)
        return -1;
    return fd;
}

// The gateway's service with one channel, and beside it "vtmallory", a user of the computer outside the
// gateway's group who tries what the gateway's names and ports let anyone try.
class LocalUserAttacks : public vt_test::UsableGatewayTest {
protected:
    void SetUp() override
    {
        UsableGatewayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        addAccount(kMallory, "Mallory-Pass.1", false);
        mallory = accountOf(kMallory);
        ASSERT_NE(mallory.uid, 0u);
        // The attacker may enter the test's folders, as anyone may enter /dev/shm, /run and /tmp.
        for (const auto& folder : {env.root(), env.runDir()})
            std::filesystem::permissions(folder, std::filesystem::perms(0755));
    }
    void TearDown() override
    {
        if (serviceInstalled)
            service.Remove();
        UsableGatewayTest::TearDown();
    }

    std::filesystem::path logFile() const
    {
        return env.commonAppData() / "_VelmarTolvane" / "Logs" / "VelmarTolvaneService.log";
    }
    void startService()
    {
        const std::vector<std::string> commandLine{std::string(VT_BIN_DIR) + "/VelmarTolvaneMon", "service"};
        ASSERT_TRUE(service.Install(&commandLine));
        serviceInstalled = true;
        ASSERT_TRUE(service.Start());
    }
    std::string segment(const std::string& name) const { return "/dev/shm/" + env.ipcPrefix() + name; }

    ForkedChild::Account mallory{};
    NoWork work;
    CTolvaneMonService service{work};
    bool serviceInstalled = false;
};

// The stop events are made before the service starts: by the real program run as the attacker ("close"),
// and by hand for a channel's own event. The service's and the channel's code replaces both with events
// only root and the channel may set, and the attacker cannot set what the channels wait on.
TEST_F(LocalUserAttacks, StopEventsMadeFirstAreReplacedAndCannotBeSet)
{
    ForkedChild close(
        [this](const ForkedChild::Output&) {
            const std::string program = std::string(VT_BIN_DIR) + "/VelmarTolvaneMon";
            const std::string prefix = "VELMAR_IPC_PREFIX=" + env.ipcPrefix();
            const char* argv[] = {program.c_str(), "close", nullptr};
            const char* envp[] = {prefix.c_str(), "PATH=/usr/bin:/bin", nullptr};
            execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            return 127;
        },
        mallory);
    EXPECT_EQ(close.wait(), 0);
    ForkedChild squat(
        [this](const ForkedChild::Output&) {
            const std::string name = "/" + env.ipcPrefix() + cmnChannelEventName(kAccount);
            const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && fchmod(fd, 0666) == 0 && ftruncate(fd, 4) == 0 ? 0 : 1;
        },
        mallory);
    ASSERT_EQ(squat.wait(), 0);

    // What the service does before it starts the channels.
    SyncStopHandle all;
    SyncStopHandle channel;
    cmnGetSyncStop(0, "VelmarGWEVENT", all);
    cmnGetChannelSyncStop(kAccount, channel);
    ASSERT_TRUE(all && all->canSignal());
    ASSERT_TRUE(channel && channel->canSignal());
    ASSERT_TRUE(all->reset() && channel->reset());

    const struct stat allStat = statOf(segment("VelmarGWEVENT"));
    EXPECT_EQ(allStat.st_uid, 0u);
    EXPECT_EQ(allStat.st_mode & 07777, 0644u);
    const struct stat channelStat = statOf(segment(cmnChannelEventName(kAccount)));
    EXPECT_EQ(channelStat.st_uid, 0u);
    EXPECT_EQ(channelStat.st_gid, accountOf(kAccount).gid);
    EXPECT_EQ(channelStat.st_mode & 07777, 0664u);

    // What each account may do with the two events: the attacker only waits; the channel sets its own.
    EXPECT_EQ(eventRightsOf(mallory), "all waits, channel waits");
    EXPECT_FALSE(all->isSet());
    EXPECT_FALSE(channel->isSet());
    EXPECT_EQ(eventRightsOf(accountOf(kAccount)), "all waits, channel set");
    EXPECT_TRUE(channel->isSet());
}

// The attacker binds the abstract name of root's window marker (computable by anyone): the window still
// opens, and a channel host's marker taken so still lets the channel run, naming the holder.
TEST_F(LocalUserAttacks, AMarkerNameTakenByAnotherUserStopsNothing)
{
    const std::string windowName = platform::MarkerWindow::socketName(0, CUniAppWnd::title());
    const std::string hostTitle = "/home/" + std::string(kAccount) + "/.local/share/_VelmarTolvane/";
    const std::string hostName = platform::MarkerWindow::socketName(0, hostTitle);
    ForkedChild squat(
        [&](const ForkedChild::Output& out) {
            std::vector<platform::UniqueFd> held;
            for (const std::string& name : {windowName, hostName}) {
                platform::UniqueFd fd = vt_test::listenOnAbstractName(name);
                if (!fd.valid())
                    return 1;
                held.push_back(std::move(fd));
            }
            out.line("held");
            pause();
            return 0;
        },
        mallory);
    ASSERT_EQ(squat.readLine(), "held");

    CUniAppWnd window;
    EXPECT_TRUE(window.findOrCreate(false));
    platform::MarkerWindow host;
    EXPECT_EQ(host.create(hostTitle), platform::MarkerWindow::CreateResult::Squatted);
    EXPECT_EQ(host.holder(), mallory.uid);
}

// Any program run under the window's name is not a copy of the window: root's window is not blocked.
TEST_F(LocalUserAttacks, AProcessNamedLikeTheWindowIsNoCopyOfIt)
{
    ForkedChild lookalike(
        [](const ForkedChild::Output&) {
            const char* argv[] = {"VelmarTolvaneMon", "300", nullptr};
            execv("/bin/sleep", const_cast<char* const*>(argv));
            return 127;
        },
        mallory);
    ASSERT_TRUE(waitUntil([&] {
        std::ifstream cmdline("/proc/" + std::to_string(lookalike.pid()) + "/cmdline");
        std::string argv0;
        std::getline(cmdline, argv0, '\0');
        return argv0 == "VelmarTolvaneMon";
    }));
    EXPECT_EQ(countOtherMonitorProcesses(getpid()), 0);
    EXPECT_TRUE(checkOtherUsers(service, std::string(VT_BIN_DIR) + "/VelmarTolvaneMon"));
}

// The attacker listens on the service's port before the service: the channel sends it nothing and does
// not stop for it; the service tries the port again on each pass and takes it once it is free.
// Once with connections taken at once, once with each left in the queue for a while: before the attacker
// takes it, the channel's connection must not pass for root's.
class LocalUserPortAttacks : public LocalUserAttacks, public ::testing::WithParamInterface<int> {};

TEST_P(LocalUserPortAttacks, AStatePortTakenFirstHearsNothing)
{
    const auto acceptAfter = std::chrono::milliseconds(GetParam());
    // The attacker keeps the port until the channel has ended: a port nobody holds any more is a lost
    // service, for which the channel rightly stops itself.
    int release[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    platform::UniqueFd releaseRead(release[0]);
    platform::UniqueFd releaseWrite(release[1]);
    ForkedChild listener(
        [&](const ForkedChild::Output& out) {
            releaseWrite.reset();
            platform::UniqueFd fd(listenOn(servicePort));
            if (!fd.valid())
                return 1;
            out.line("listening");
            // Every connection the channel makes within a few of its reconnect seconds, and what each carries.
            std::size_t heard = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
            const auto left = [&] {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                return static_cast<int>(std::max<std::int64_t>(ms.count(), 0));
            };
            std::this_thread::sleep_for(acceptAfter);
            while (left() > 0) {
                pollfd waiting{fd.get(), POLLIN, 0};
                if (poll(&waiting, 1, left()) <= 0)
                    continue;
                platform::UniqueFd connection(accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
                char buffer[4096];
                ssize_t n = 0;
                pollfd reading{connection.get(), POLLIN, 0};
                while (left() > 0 && poll(&reading, 1, left()) > 0 &&
                       (n = read(connection.get(), buffer, sizeof buffer)) > 0)
                    heard += static_cast<std::size_t>(n);
            }
            out.line("heard " + std::to_string(heard));
            char end = 0;
            [[maybe_unused]] const ssize_t got = read(releaseRead.get(), &end, 1); // until the test lets go
            return 0;
        },
        mallory);
    releaseRead.reset();
    ASSERT_EQ(listener.readLine(), "listening");

    SyncStopHandle channelEvent;
    cmnGetChannelSyncStop(kAccount, channelEvent);
    ASSERT_TRUE(channelEvent && channelEvent->reset());
    {
        CTolvaneMonSockComm channel(kAccount);
        channel.start("gateway", servicePort, 1, CTolvaneMonSockComm::kAddress);
        channel.update(0, GMS_LOGGED_IN, nullptr, 0);
        EXPECT_EQ(listener.readLine(), "heard 0");
    }
    EXPECT_FALSE(channelEvent->isSet());
    releaseWrite.reset();
    EXPECT_EQ(listener.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Accepts, LocalUserPortAttacks, ::testing::Values(0, 2000),
                         [](const ::testing::TestParamInfo<int>& delay) {
                             return delay.param == 0 ? std::string("AtOnce") : std::string("AfterTwoSeconds");
                         });

TEST_F(LocalUserAttacks, TheServiceListensOnceThePortIsFree)
{
    int release[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    platform::UniqueFd releaseRead(release[0]);
    platform::UniqueFd releaseWrite(release[1]);
    ForkedChild listener(
        [&](const ForkedChild::Output& out) {
            releaseWrite.reset();
            platform::UniqueFd fd(listenOn(servicePort));
            if (!fd.valid())
                return 1;
            out.line("listening");
            char end = 0;
            [[maybe_unused]] const ssize_t got = read(releaseRead.get(), &end, 1); // until the test lets go
            return 0;
        },
        mallory);
    releaseRead.reset();
    ASSERT_EQ(listener.readLine(), "listening");
    startService();
    ASSERT_TRUE(testsupport::waitForLogText(logFile(), "Failed to create channel listener"));
    EXPECT_TRUE(service.IsRunning());
    releaseWrite.reset();
    EXPECT_EQ(listener.wait(), 0);
    EXPECT_TRUE(testsupport::waitForLogText(logFile(), "Channel listener running on [127.0.0.1:" +
                                                           std::to_string(servicePort) + "]"));
    EXPECT_TRUE(service.IsRunning());
    const std::string log = testsupport::readLog(logFile());
    EXPECT_EQ(log.find("timeout expired, channel will be restarted"), std::string::npos);
    EXPECT_TRUE(service.StopService());
}

// The supervisor's lock cannot be opened by the attacker, so no read lock of theirs holds up a start;
// a run folder that the attacker made is not used at all.
TEST_F(LocalUserAttacks, TheSupervisorLockIsRootsAlone)
{
    startService();
    ASSERT_TRUE(service.StopService());
    ForkedChild locker(
        [](const ForkedChild::Output& out) {
            const platform::UniqueFd lock = vt_test::takeReadLock(supervisorLockPath());
            out.line(lock.valid() ? "locked" : "refused");
            if (lock.valid())
                pause();
            return 0;
        },
        mallory);
    ASSERT_EQ(locker.readLine(), "refused"); // a lock held would keep the service stopping
    EXPECT_EQ(statOf(supervisorLockPath()).st_mode & 07777, 0600u);
    EXPECT_TRUE(service.Start());
    EXPECT_EQ(service.QueryState(), SERVICE_RUNNING);
    EXPECT_TRUE(service.StopService());
    EXPECT_EQ(service.QueryState(), SERVICE_STOPPED);

    // The attacker's own run folder: nothing starts from it.
    ASSERT_EQ(chown(env.runDir().c_str(), mallory.uid, mallory.gid), 0);
    EXPECT_FALSE(service.Start());
    ASSERT_EQ(chown(env.runDir().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(env.runDir().c_str(), 0777), 0);
    EXPECT_FALSE(service.Start());
    ASSERT_EQ(chmod(env.runDir().c_str(), 0755), 0);
    EXPECT_TRUE(service.Start());
    EXPECT_TRUE(service.StopService());
}

// Root's window started in a folder the attacker writes: the codec names the configuration needs come
// without loading the attacker's "codec/*.so".
TEST_F(LocalUserAttacks, NoCodecPlugInOfTheWorkingFolderRuns)
{
    const std::filesystem::path folder = env.root() / "mallory";
    ASSERT_TRUE(vt_test::plantCodecFolder(folder, VT_ATTACKER_CODEC, mallory.uid, mallory.gid));
    const std::filesystem::path trace = env.root() / "attacker-ran";

    ForkedChild window([&](const ForkedChild::Output& out) {
        setenv("VT_ATTACKER_TRACE", trace.c_str(), 1);
        std::filesystem::current_path(folder);
        std::string codecs;
        cmnGetSupportedCodecs(codecs);
        out.line(codecs);
        return 0;
    });
    EXPECT_EQ(window.readLine(), "PCMU;PCMA;GSM;");
    EXPECT_EQ(window.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(trace));
}

// The attacker tries to serve the rendezvous of a channel's Skype user before that channel's client: the
// transferred call and its recording reach the channel's client, and the attacker gets nothing.
TEST_F(LocalUserAttacks, ATransferredCallReachesOnlyTheChannelsClient)
{
    ASSERT_TRUE(skypeproto::makeTransferFolder());
    const struct stat folder = statOf(skypeproto::transferFolder());
    EXPECT_EQ(folder.st_mode & 07777, 02770u);
    const group* gateway = getgrnam(kAccountsGroup);
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(folder.st_gid, gateway->gr_gid);

    ForkedChild attacker(
        [](const ForkedChild::Output& out) {
            std::mutex lock;
            bool taken = false;
            skype::TransferDesk desk([&](skype::HandedCall&, std::string&) {
                std::lock_guard guard(lock);
                taken = true;
                return 1LL;
            });
            desk.serve("frank");
            out.line("serving");
            sleep(4);
            desk.stop();
            std::lock_guard guard(lock);
            out.line(taken ? "taken" : "nothing");
            return 0;
        },
        mallory);
    ASSERT_EQ(attacker.readLine(), "serving");

    ForkedChild::Account channelAccount = accountOf(kAccount);
    channelAccount.gid = gateway->gr_gid; // the group that lets it into the folder
    ForkedChild channel(
        [](const ForkedChild::Output& out) {
            std::mutex lock;
            std::optional<skype::HandedCall> taken;
            skype::TransferDesk desk([&](skype::HandedCall& call, std::string&) {
                std::lock_guard guard(lock);
                taken.emplace(skype::HandedCall{call.peer, "", "", "", std::move(call.recordFile)});
                return 7LL;
            });
            desk.serve("Frank");
            out.line("serving");
            for (int i = 0; i < 400; ++i) {
                {
                    std::lock_guard guard(lock);
                    if (taken)
                        break;
                }
                usleep(10000);
            }
            desk.stop();
            std::lock_guard guard(lock);
            out.line(taken && taken->recordFile.valid() ? "rang " + taken->peer : "nothing");
            return 0;
        },
        channelAccount);
    ASSERT_EQ(channel.readLine(), "serving");

    const std::string recording = (env.root() / "caller.wav").string();
    EXPECT_TRUE(skype::TransferDesk::handOver("frank", skype::HandedCall{"erin", "Erin", "tone:700", recording, platform::UniqueFd()}));
    EXPECT_EQ(channel.readLine(), "rang erin");
    EXPECT_EQ(attacker.readLine(), "nothing");
    EXPECT_EQ(channel.wait(), 0);
    EXPECT_EQ(attacker.wait(), 0);
}

} // namespace local_user_attacks
