// A channel's Skype client (the stand-in) and channel host program started, watched and stopped as the
// channel's real local account, inside the test's own mount namespace (see AccountsNamespace.h).
#include "monitor/service/channels/ChannelProcess.h"
#include "monitor/service/channels/ChannelProcessFactory.h"
#include "monitor/service/channels/IChannelOwner.h"
#include "monitor/service/presentation/IDesktopOpener.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/accounts/SkypeComputerAccounts.h"
#include "monitor/service/channels/TolvaneObj.h"

#include "channel/config/TolvaneCmnParams.h"
#include "common/SyncStop.h"
#include "platform/AtomicFile.h"

#include "support/AccountsGateway.h"
#include "support/AccountsNamespace.h"
#include "support/ChannelHostRun.h"
#include "support/ForkedChild.h"
#include "support/GateMonListener.h"
#include "support/LiveProcesses.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/ProgramRunner.h"
#include "support/RunAsAccount.h"
#include "support/TempFolder.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerFakes.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace channel_process_test {
namespace {

using namespace std::chrono_literals;
using monitor::CTolvaneObj;

// kAccount is kPrefix followed by kNumber in two digits; the account list is set up with kPrefix
// and the account's password.
constexpr const char* kPrefix = "velmargw";
constexpr const char* kAccount = "velmargw07";
constexpr const char* kAccountPassword = "Chan-Secret.42";
constexpr int kNumber = 7;

// Waits and sleeps as the real clock, while its reading stands still until a test moves it on: a login
// timeout is followed step by step while the channel's programs run and stop in real time.
class SteppedClock final : public monitor::IRunLoopClock {
public:
    // Only advance moves the reading; the login-timeout test steps it by 59999 ms and then by 1 ms
    // across a 60 s timeout.
    void advance(std::uint64_t ms) { m_now += ms; }
    std::uint64_t sinceBootMs() const override { return m_now; }
    std::uint64_t monotonicMs() const override { return m_now; }
    // Waits and sleeps go to a real CRunLoopClock, so stops and pauses still take real time.
    bool waitForStop(const platform::ManualResetEvent& stopEvent, std::uint32_t ms) override
    {
        return m_real.waitForStop(stopEvent, ms);
    }
    void sleep(std::uint32_t ms) override { m_real.sleep(ms); }

private:
    monitor::CRunLoopClock m_real;
    // Starts at 1000000 ms and is atomic, so a reading and an advance may come from different
    // threads.
    std::atomic<std::uint64_t> m_now{1000000};
};

// The channel's owner as the manager is one: it records the state messages.
class RecordingOwner final : public monitor::IChannelOwner {
public:
    // true gives no message boxes; false hands out the fake boxes, which record what a window
    // would show.
    bool service = true;
    std::string skype;
    int loginTimeout = 90;
    monitor::CSkypeComputerAccounts accountList;
    vt_test::FakeMessageBoxes boxes;
    SteppedClock steppedClock;

    bool serviceMode() const override { return service; }
    // Counts as installed exactly when a client path has been set.
    bool skypeInstalled() const override { return !skype.empty(); }
    std::string skypePath() const override { return skype; }
    int loginTimeoutSeconds() const override { return loginTimeout; }
    monitor::CSkypeComputerAccounts& accounts() override { return accountList; }
    std::string computerName() const override { return "gatewayhost"; }
    bool isAdministrator() const override { return true; }
    monitor::IMessageBoxes* messageBoxes() override { return service ? nullptr : &boxes; }
    monitor::IRunLoopClock& clock() override { return steppedClock; }
    // Locked together with messages(), which copies the list under the same mutex.
    void onStateMessage(const GATEMONMSG& message) override
    {
        std::lock_guard lock(m_lock);
        m_messages.push_back({message.sipState, message.skypeState, message.channel});
    }

    // Holds only the fields the tests compare; the defaulted == lets EXPECT_EQ compare messages,
    // and PrintTo prints them on a failure.
    struct Message {
        std::int32_t sipState;
        std::uint32_t skypeState;
        std::int16_t channel;
        bool operator==(const Message&) const = default;
    };
    std::vector<Message> messages() const
    {
        std::lock_guard lock(m_lock);
        return m_messages;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Message> m_messages;
};

void PrintTo(const RecordingOwner::Message& m, std::ostream* out)
{
    *out << "{" << m.sipState << "," << m.skypeState << "," << m.channel << "}";
}

// A process as /proc shows it.
struct Seen {
    pid_t pid = 0;
    std::vector<std::string> argv;
    std::string folder;
};

// cmdline holds the arguments, each ended by a NUL: for run, NUL, cfg, NUL, the loop cuts run (0
// to 3), then cfg (4 to 7), then start reaches the size 8; a last piece without a NUL runs to npos
// and ends the loop.
std::vector<std::string> argvOf(pid_t pid)
{
    std::string text;
    platform::readWholeFile("/proc/" + std::to_string(pid) + "/cmdline", text, nullptr);
    std::vector<std::string> argv;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        argv.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return argv;
}

// The live processes of `uid` whose argv[0] ends in `/name`.
std::vector<Seen> processesNamed(uid_t uid, const std::string& name)
{
    std::vector<Seen> found;
    for (const pid_t pid : vt_test::liveProcessesOf(uid, name)) {
        std::error_code error;
        // The error code keeps read_symlink from throwing when the process has already ended,
        // leaving the folder empty.
        found.push_back({pid, argvOf(pid), std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error)});
    }
    return found;
}

// The value of a field of /proc/PID/status; empty when there is none.
std::string statusField(pid_t pid, const std::string& name)
{
    std::string text;
    platform::readWholeFile("/proc/" + std::to_string(pid) + "/status", text, nullptr);
    // Searching from a newline matches a field name only at the start of a line; the value begins
    // after the colon and any spaces or tabs, so a NoNewPrivs line holding a tab and 1 gives "1".
    const size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos)
        return {};
    const size_t from = text.find_first_not_of(" \t", at + name.size() + 2);
    return text.substr(from, text.find('\n', from) - from);
}

std::vector<pid_t> threadsOf(pid_t pid)
{
    std::vector<pid_t> threads;
    // Each entry under task is named by a thread's ID.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        threads.push_back(std::atoi(entry.path().filename().c_str()));
    return threads;
}

// The one processor every thread of the process may use; -1 when they differ or allow more.
int boundProcessor(pid_t pid)
{
    // -2 means no thread has been read yet, and it is returned when none could be read; a thread
    // whose affinity can't be read, such as one that has ended, is skipped. Threads all on {2}
    // give 2, while one thread on {1, 2}, or threads on 1 and on 2, give -1.
    int bound = -2;
    for (const pid_t tid : threadsOf(pid)) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        if (sched_getaffinity(tid, sizeof mask, &mask) != 0)
            continue;
        if (CPU_COUNT(&mask) != 1)
            return -1;
        int cpu = 0;
        while (!CPU_ISSET(cpu, &mask))
            ++cpu;
        if (bound != -2 && bound != cpu)
            return -1;
        bound = cpu;
    }
    return bound;
}

// The processors the channels spread over on this computer: 0, 1 and 2 where this process may use them.
std::vector<int> lowProcessors()
{
    // Reads this process's own affinity, so where only other processors are allowed the list is
    // empty, which the service start test refuses.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    sched_getaffinity(0, sizeof mask, &mask);
    std::vector<int> low;
    for (int cpu = 0; cpu < 3; ++cpu) {
        if (CPU_ISSET(cpu, &mask))
            low.push_back(cpu);
    }
    return low;
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

class ChannelProcessTest : public vt_test::AccountsNamespaceTest {
protected:
    void SetUp() override
    {
        AccountsNamespaceTest::SetUp();
        // The base SetUp may skip or fail; nothing else is prepared then.
        if (IsSkipped() || HasFatalFailure())
            return;
        env.createGatewayFolders();
        vt_test::openGatewayToAccounts(env);
        programs = programsFolder();
        ASSERT_FALSE(programs.empty());
        addAccount(kAccount, kAccountPassword, true);
        // The channel 7 configuration takes the port of the refusing port and the ports of both
        // listeners.
        testsupport::writeChannel7Configuration(env, closedPbx.port(), monitorReader.port(), serviceReader.port());
        vt_test::registerSkypeForAccounts(env, programs + "/bin/Skype");
        CTolvaneCmnParams config;
        // The gateway's own settings, with the account prefix and password overridden so that the
        // account list finds the test's account.
        config.init((env.configFolder() / "VelmarTolvane.ini").string(), CTolvaneCmnParams::kSectionName);
        config.accountPrefix = kPrefix;
        config.accountPass = kAccountPassword;
        // gatewayhost matches the owner's computerName.
        ASSERT_TRUE(owner.accountList.init("gatewayhost", config));
        owner.skype = programs + "/bin/Skype";
        const passwd* entry = getpwnam(kAccount);
        ASSERT_NE(entry, nullptr);
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        home = entry->pw_dir;
        // The channel is made last, because it needs the programs folder, the owner's account list
        // and the client path.
        channel = makeChannel(kNumber);
    }

    void TearDown() override
    {
        // The channel goes first, while the base class's TearDown has not yet run.
        channel.reset();
        AccountsNamespaceTest::TearDown();
    }

    std::unique_ptr<CTolvaneObj> makeChannel(int number, const std::string& binFolder = {})
    {
        // The factory gets the opener's address; owner and opener are declared before channel, so
        // as members they outlive it.
        auto made = std::make_unique<CTolvaneObj>(
            owner, monitor::channelProcessFactory({binFolder.empty() ? programs + "/bin/" : binFolder, &opener}));
        made->account = number;
        // 2007 is the name that log lines show as channel [2007].
        made->authUser = "2007";
        return made;
    }

    // Runs a program as the account with its own environment; its exit code.
    int runAsAccount(const std::vector<std::string>& argv) { return vt_test::runAsAccount(argv, {uid, gid, home}); }

    // Logged on with a configured Skype user, as the service needs.
    void logOnWithSkypeUser()
    {
        // The control tool runs as the account and sets the client's user, which logon reads back
        // into configuredSkypeUser.
        ASSERT_EQ(runAsAccount({programs + "/bin/skypectl", "login", "alice"}), 0);
        ASSERT_TRUE(channel->logon(false));
        ASSERT_EQ(channel->configuredSkypeUser(), "alice");
    }

    // Both programs run; the start returned only after the host's start-up.
    void startRunning(int startIndex)
    {
        // The start index picks the processors, as the service start test shows.
        ASSERT_TRUE(channel->process()->start(startIndex, 0));
        ASSERT_EQ(processesNamed(uid, "Skype").size(), 1u);
        ASSERT_EQ(processesNamed(uid, "VelmarTolvane").size(), 1u);
    }

    std::filesystem::path hostLog() const { return home + "/.local/share/_VelmarTolvane/VelmarTolvane.log"; }

    TempGatewayEnv env{"velmartest"};
    vt_test::GateMonListener monitorReader;
    vt_test::GateMonListener serviceReader; // without the service a channel host stops itself
    vt_test::RefusingPort closedPbx;
    // Optional, so a test can emplace a fresh capture, as the logon-failure cases do.
    std::optional<vt_test::LogCapture> log{std::in_place};
    RecordingOwner owner;
    vt_test::FakeDesktopOpener opener;
    std::string programs;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::unique_ptr<CTolvaneObj> channel;
};

TEST_F(ChannelProcessTest, LogonMakesTheChannelFolderAsTheAccountAndReadsItsSkypeUser)
{
    // Window mode, so logon(true) can show its success box.
    owner.service = false;
    ASSERT_EQ(runAsAccount({programs + "/bin/skypectl", "login", "Alice.Smith"}), 0);
    ASSERT_TRUE(channel->logon(true));
    EXPECT_FALSE(channel->disabled());
    EXPECT_FALSE(channel->logonFailed());
    EXPECT_EQ(channel->accountUid(), uid);
    struct stat folder {};
    ASSERT_EQ(lstat((home + "/.local/share/_VelmarTolvane").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, uid);
    // Only the account may enter the channel folder: mode 0700, owned by its uid.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // The user set with the control tool comes back lower-cased.
    EXPECT_EQ(channel->configuredSkypeUser(), "alice.smith");
    EXPECT_EQ(countContaining(log->messages("Info"), "Computer account [7] for channel [2007] successfully created"), 1u);
    EXPECT_EQ(owner.boxes.texts(), (std::vector<std::string>{"Skype\u2122 port successfully created!"}));

    // The channel's end forgets the folder; the folder and what the channel wrote there stay.
    channel.reset();
    EXPECT_TRUE(std::filesystem::is_directory(home + "/.local/share/_VelmarTolvane"));
}

TEST_F(ChannelProcessTest, LogonFailuresDisableTheChannel)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int number;
        const char* line;
        bool logonFailed;
    };
    // In this order: each case leaves the account as it found it or worse.
    const Case cases[] = {
        {"no home", [this] { std::filesystem::remove_all(home); }, kNumber,
         "Cannot load user profile for computer account [7] for channel [2007], channel will be disabled!", false},
        {"no account", [] {}, 8,
         "Cannot take computer account [8] for channel [2007], channel will be disabled!", true},
        {"wrong password",
         [] { ASSERT_EQ(runProgram("/usr/sbin/usermod", {"-p", "*", kAccount}).exitCode, 0); },
         kNumber, "Cannot logon to computer account [7] for channel [2007], channel will be disabled!", true},
    };
    // no home removes the account's home, so the profile can't load although the account is still
    // found, and logonFailed stays false; number 8 has no account; usermod -p * leaves no usable
    // password, so the logon itself fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so each expected line is counted once.
        log.emplace();
        c.prepare();
        auto failing = makeChannel(c.number);
        EXPECT_FALSE(failing->logon(false));
        EXPECT_TRUE(failing->disabled());
        EXPECT_EQ(failing->logonFailed(), c.logonFailed);
        EXPECT_EQ(countContaining(log->messages("Error"), c.line), 1u) << log->text();
        EXPECT_FALSE(failing->process()->start(0, 0));
    }
}

TEST_F(ChannelProcessTest, ServiceStartRunsBothProgramsAsTheAccountOnTheirProcessors)
{
    logOnWithSkypeUser();
    // With start index 1 the client is expected on processors[1 % n] and the host on processors[2
    // % n]. That means CPUs 1 and 2 when all three low processors are allowed, and processor 0 for
    // both when only 0 is. The log lines name 1 % n and 2 % n.
    const std::vector<int> processors = lowProcessors();
    ASSERT_FALSE(processors.empty());
    startRunning(1);

    const std::string folder = home + "/.local/share/_VelmarTolvane";
    const Seen skype = processesNamed(uid, "Skype").front();
    const Seen host = processesNamed(uid, "VelmarTolvane").front();
    // The service start adds /minimized, which the configuration start leaves out.
    EXPECT_EQ(skype.argv, (std::vector<std::string>{programs + "/bin/Skype", "/minimized", "/nosplash", "/secondary"}));
    EXPECT_EQ(host.argv, (std::vector<std::string>{programs + "/bin/VelmarTolvane", "run"}));
    EXPECT_EQ(skype.folder, folder);
    EXPECT_EQ(host.folder, folder);
    // The start returned after the host's start-up: its dialog has run.
    EXPECT_NE(testsupport::readLog(hostLog()).find("Channel started in OPERATIONAL mode"), std::string::npos);
    for (const pid_t pid : {skype.pid, host.pid}) {
        // SCHED_IDLE gives them the lowest scheduling priority.
        EXPECT_EQ(sched_getscheduler(pid), SCHED_IDLE) << pid;
        // Nothing they run can regain a privilege.
        EXPECT_EQ(statusField(pid, "NoNewPrivs"), "1") << pid;
        EXPECT_EQ(statusField(pid, "CapBnd"), "0000000000000000") << pid;
    }
    const size_t n = processors.size();
    EXPECT_EQ(boundProcessor(skype.pid), processors[1 % n]);
    EXPECT_EQ(boundProcessor(host.pid), processors[2 % n]);
    EXPECT_EQ(countContaining(log->messages("Info"), "Skype client running on CPU_" + std::to_string(1 % n)), 1u);
    EXPECT_EQ(countContaining(log->messages("Info"), "Channel is running on CPU_" + std::to_string(2 % n)), 1u);
    const RecordingOwner::Message starting{GMS_SIP_CONNECTING, GMS_INITIALIZING, kNumber};
    // Exactly two identical starting records are reported, and nothing else.
    EXPECT_EQ(owner.messages(), (std::vector<RecordingOwner::Message>{starting, starting}));
    const monitor::ChannelProcessStatus status = channel->process()->getProcessStatus();
    EXPECT_TRUE(status.hostRunning && status.skypeRunning);
    EXPECT_EQ(channel->process()->statusWaitFactor(), 0);

    // The client's main window, as the service started it; the channel's log for the person at the screen.
    const auto window = channel->process()->findSkypeWindow();
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->pid, skype.pid);
    EXPECT_TRUE(window->minimized);
    // The log is opened as a private copy, read as the account: never where the account controls it.
    EXPECT_TRUE(channel->process()->openLog());
    ASSERT_EQ(opener.opened.size(), 1u);
    const std::string copy = opener.opened[0];
    EXPECT_FALSE(copy.starts_with(home)) << copy;
    EXPECT_TRUE(copy.ends_with("/VelmarTolvane.log")) << copy;
    // The channel goes on logging after the copy was taken: the copy is the log as it was, a start of it now.
    const std::string copyBytes = vt_test::readFileBytes(copy);
    EXPECT_FALSE(copyBytes.empty());
    EXPECT_TRUE(vt_test::readFileBytes(hostLog().string()).starts_with(copyBytes));
    struct stat copied {};
    ASSERT_EQ(stat(copy.c_str(), &copied), 0);
    // Readable only by its owner: the desktop user when there is one, else this process's
    // effective user.
    EXPECT_EQ(copied.st_mode & 07777, 0600u);
    EXPECT_EQ(copied.st_uid, monitor::desktopUserUid().value_or(geteuid()));
    // The copy's folder is removed so that it doesn't outlast the test.
    std::filesystem::remove_all(std::filesystem::path(copy).parent_path());
}

TEST_F(ChannelProcessTest, RestartStartsWhatIsMissingAndEndsSkypesOwnProcessesInTheServiceOnly)
{
    logOnWithSkypeUser();
    startRunning(0);
    const pid_t skype = processesNamed(uid, "Skype").front().pid;
    const pid_t host = processesNamed(uid, "VelmarTolvane").front().pid;

    // With the host killed, restartIfNeeded returns 1 and starts only a new host, keeping the
    // client's pid.
    kill(host, SIGKILL);
    ASSERT_TRUE(testsupport::waitUntil([&] { return processesNamed(uid, "VelmarTolvane").empty(); }));
    EXPECT_EQ(channel->process()->restartIfNeeded(0), 1);
    ASSERT_EQ(processesNamed(uid, "Skype").size(), 1u);
    EXPECT_EQ(processesNamed(uid, "Skype").front().pid, skype);
    ASSERT_EQ(processesNamed(uid, "VelmarTolvane").size(), 1u);
    EXPECT_NE(processesNamed(uid, "VelmarTolvane").front().pid, host);

    // With the client killed, it returns 7 and starts both again, so the host's pid changes too.
    kill(skype, SIGKILL);
    ASSERT_TRUE(testsupport::waitUntil([&] { return processesNamed(uid, "Skype").empty(); }));
    const pid_t secondHost = processesNamed(uid, "VelmarTolvane").front().pid;
    EXPECT_EQ(channel->process()->restartIfNeeded(0), 7);
    ASSERT_EQ(processesNamed(uid, "Skype").size(), 1u);
    ASSERT_EQ(processesNamed(uid, "VelmarTolvane").size(), 1u);
    EXPECT_NE(processesNamed(uid, "VelmarTolvane").front().pid, secondHost);

    // Skype's updater under the account: left alone by the window, ended by the service.
    const std::string updater = placeProgram("/bin/sleep", "SkypePM");
    const std::unique_ptr<ForkedChild> running = vt_test::startAsAccount({updater, "600"}, {uid, gid, home});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !processesNamed(uid, "SkypePM").empty(); }));
    // getProcessStatus in window mode leaves it running; in service mode it kills it, and the wait
    // sees the exit code 128 + SIGKILL.
    owner.service = false;
    channel->process()->getProcessStatus();
    EXPECT_EQ(processesNamed(uid, "SkypePM").size(), 1u);
    owner.service = true;
    channel->process()->getProcessStatus();
    EXPECT_TRUE(processesNamed(uid, "SkypePM").empty());
    EXPECT_EQ(running->wait(), 128 + SIGKILL);
}

TEST_F(ChannelProcessTest, GracefulStopEndsBothThenReportsTheChannelStopped)
{
    logOnWithSkypeUser();
    startRunning(0);
    // Counted before the stop, so exactly one more record, the stopped report, is expected.
    const auto before = owner.messages().size();
    const auto stopStarted = std::chrono::steady_clock::now();
    channel->process()->stopGracefully();
    const auto took = std::chrono::steady_clock::now() - stopStarted;
    EXPECT_TRUE(processesNamed(uid, "Skype").empty());
    EXPECT_TRUE(processesNamed(uid, "VelmarTolvane").empty());
    EXPECT_EQ(countContaining(log->messages("Info"), " - channel stopped in "), 1u) << log->text();
    EXPECT_EQ(countContaining(log->messages("Warning"), "stopping by force"), 0u);
    EXPECT_GE(took, 3s); // the pause before the report, after the stop
    const auto messages = owner.messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back(), (RecordingOwner::Message{GMS_CHANNEL_STOPPED, GMS_ATTACH_LOST, kNumber}));
}

TEST_F(ChannelProcessTest, AClientThatIgnoresItsCloseIsKilledAfterTheChecks)
{
    // A client that ignores its close, placed under the client's name.
    owner.skype = placeProgram(VT_TESTS_DIR "/programs/vt_stubborn_skype", "Skype");
    logOnWithSkypeUser();
    startRunning(0);
    const pid_t stubborn = processesNamed(uid, "Skype").front().pid;
    channel->process()->stopGracefully();
    EXPECT_EQ(countContaining(log->messages("Warning"), " - channel failed to be stopped gracefully, stopping by force"), 1u)
        << log->text();
    EXPECT_TRUE(processesNamed(uid, "Skype").empty());
    EXPECT_TRUE(processesNamed(uid, "VelmarTolvane").empty());
    // kill with signal 0 still succeeds on an unreaped zombie, so its failure shows the process
    // was reaped.
    EXPECT_NE(kill(stubborn, 0), 0); // reaped too
}

TEST_F(ChannelProcessTest, AClientThatEndsAtOnceAbandonsTheStartAfterThreeAttempts)
{
    // true ends at once, so every client start fails: at most three retries, one error and no
    // host, all within 10 s.
    owner.skype = placeProgram("/bin/true", "Skype");
    logOnWithSkypeUser();
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel->process()->start(0, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    EXPECT_LE(countContaining(log->messages("Warning"), "Failed to properly start Skype client on channel [2007], retrying"), 3u);
    EXPECT_EQ(countContaining(log->messages("Error"), " - Failed to start Skype client on channel [2007], channel starting aborted"), 1u)
        << log->text();
    EXPECT_TRUE(processesNamed(uid, "VelmarTolvane").empty());
    // No child of this process is left a zombie.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ChannelProcessTest, ConfigurationStartGivesTheClientsHandleAlsoWhenItRanAlready)
{
    owner.service = false;
    ASSERT_TRUE(channel->logon(false));
    // Left set by the service's stop, which comes before a configuration.
    SyncStopHandle allChannels;
    // The stop event shared by all channels is set here; startConfiguration is expected to clear
    // it.
    cmnGetSyncStop(0, "VelmarGWEVENT", allChannels);
    ASSERT_TRUE(allChannels && allChannels->set());
    const int client = channel->process()->startConfiguration();
    ASSERT_GE(client, 0);
    EXPECT_FALSE(allChannels->isSet());
    ASSERT_EQ(processesNamed(uid, "Skype").size(), 1u);
    ASSERT_EQ(processesNamed(uid, "VelmarTolvane").size(), 1u);
    const Seen skype = processesNamed(uid, "Skype").front();
    const Seen host = processesNamed(uid, "VelmarTolvane").front();
    // The client gets no /minimized, and the host runs with cfg.
    EXPECT_EQ(skype.argv, (std::vector<std::string>{programs + "/bin/Skype", "/nosplash", "/secondary"}));
    EXPECT_EQ(host.argv, (std::vector<std::string>{programs + "/bin/VelmarTolvane", "run", "cfg"}));
    // The window places nothing.
    for (const pid_t pid : {skype.pid, host.pid}) {
        EXPECT_EQ(sched_getscheduler(pid), SCHED_OTHER);
        EXPECT_EQ(boundProcessor(pid), -1);
    }
    // The returned handle belongs to the caller, who closes it.
    close(client);

    // Again with the client running: the host alone is started anew, and the handle is the running client's.
    const int again = channel->process()->startConfiguration();
    ASSERT_GE(again, 0);
    EXPECT_EQ(processesNamed(uid, "Skype").front().pid, skype.pid);
    EXPECT_NE(processesNamed(uid, "VelmarTolvane").front().pid, host.pid);
    // The handle stays unreadable while the client runs and becomes readable within 10 s once the
    // client is killed, so it reports the client's end.
    pollfd ended{again, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 0), 0);
    kill(skype.pid, SIGKILL);
    EXPECT_EQ(poll(&ended, 1, 10000), 1);
    close(again);
}

TEST_F(ChannelProcessTest, AConfigurationStartWhoseHostFailsEndsTheClientItStarted)
{
    owner.service = false;
    // placeProgram's copy of true takes the host's name, and the channel is rebuilt on the
    // programs/other/ folder; the start returns -1 and leaves neither program running.
    placeProgram("/bin/true", "VelmarTolvane"); // a host that ends at once
    channel = makeChannel(kNumber, programs + "/other/");
    ASSERT_TRUE(channel->logon(false));
    EXPECT_EQ(channel->process()->startConfiguration(), -1);
    EXPECT_EQ(countContaining(log->messages("Error"), " - Failed to start channel [2007]"), 1u) << log->text();
    EXPECT_TRUE(processesNamed(uid, "Skype").empty());
    EXPECT_TRUE(processesNamed(uid, "VelmarTolvane").empty());
}

TEST_F(ChannelProcessTest, LoginTimesOutAfterTheTimeoutAlsoAfterAGracefulStop)
{
    // A 60 s timeout is 60000 ms on the stepped clock: 59999 ms after the start nothing has timed
    // out, and 1 ms more makes it time out.
    owner.loginTimeout = 60;
    logOnWithSkypeUser();
    EXPECT_FALSE(channel->process()->loginTimedOut()); // not started
    startRunning(0);
    owner.steppedClock.advance(59999);
    EXPECT_FALSE(channel->process()->loginTimedOut());
    owner.steppedClock.advance(1);
    EXPECT_TRUE(channel->process()->loginTimedOut());
    EXPECT_EQ(countContaining(log->messages("Warning"),
                              "No logged in Skype user for channel [2007], [60] sec timeout expired, channel will be restarted"),
              1u);
    // Once the channel is logged in, the timeout no longer applies.
    channel->setLoggedIn(true);
    EXPECT_FALSE(channel->process()->loginTimedOut());

    channel->process()->stopGracefully();
    ASSERT_EQ(countContaining(log->messages("Info"), " - channel stopped in "), 1u) << log->text();
    // The new start is timed afresh: false just after it, true after another 60000 ms.
    startRunning(0);
    EXPECT_FALSE(channel->process()->loginTimedOut());
    owner.steppedClock.advance(60000);
    EXPECT_TRUE(channel->process()->loginTimedOut());
}

} // namespace
} // namespace channel_process_test
