// What a local user outside the gateway's group can do with the names anyone can work out, the stop events
// and the single-instance markers, to the running gateway: the real service under the built-in supervisor,
// its channel hosts and Skype stand-ins as the channels' accounts, kamailio as the PBX and the real window.
// One start of the gateway serves every attack: each is made before the program it aims at starts, and
// each leaves its own mark in what is checked.
#include "common/SyncStop.h"
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/service/ServicePaths.h"
#include "monitor/service/service/TolvaneMonService.h"
#include "platform/MarkerWindow.h"
#include "platform/UniqueFd.h"

#include "support/AbstractNameListener.h"
#include "support/AccountsGateway.h"
#include "support/AccountsNamespace.h"
#include "support/ChildProcess.h"
#include "support/ForkedChild.h"
#include "support/GatewayConfigWriter.h"
#include "support/KamailioRegistrar.h"
#include "support/LiveProcesses.h"
#include "support/LocalPorts.h"
#include "support/LogReader.h"
#include "support/RunAsAccount.h"
#include "support/SecretText.h"
#include "support/TempFolder.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A namespace of its own: the tests of this folder are compiled together in batches.
namespace local_user_gateway {

using namespace std::chrono_literals;
using testsupport::waitUntil;

constexpr const char* kMallory = "vtmallory";
constexpr const char* kPrefix = "vtgw";
constexpr const char* kAccountPassword = "Gw-Attacked.55";
constexpr const char* kSipPassword = "secret";
constexpr const char* kAllChannelsEvent = "VelmarGWEVENT";
constexpr int kChannels = 2;
// Bounds of a hang only. The service's pass starts each channel's client and host one after the other.
constexpr auto kStartUp = 120s;

std::string accountName(int number) { return std::string(kPrefix) + "0" + std::to_string(number); }
std::string sipUser(int number) { return "200" + std::to_string(number); }
std::string skypeUser(int number) { return "gateway.port" + std::to_string(number); }

vt_test::LocalAccount accountOf(const std::string& name)
{
    const passwd* entry = getpwnam(name.c_str());
    return entry ? vt_test::LocalAccount{entry->pw_uid, entry->pw_gid, entry->pw_dir} : vt_test::LocalAccount{};
}

// A channel host's marker title: its data folder, as the host works it out for its account.
std::string hostMarkerTitle(const vt_test::LocalAccount& account)
{
    return account.home + "/.local/share/_VelmarTolvane/";
}

// The window's marker title: the folder of the core library it was started from.
std::string windowMarkerTitle()
{
    return (std::filesystem::canonical(VT_BIN_DIR) / "VelmarTolvaneMonitor").string();
}

// What `name` (a stop event) may be used for by whoever asks, through the gateway's own code; an event the
// asker may set is set.
std::string rightsOf(const SyncStopHandle& event)
{
    return !event ? "none" : event->canSignal() && event->set() ? "set" : "waits";
}

// The attacker's program: before the gateway starts it makes the stop events (each one writable by
// everyone, and kept mapped) and takes the markers' names. Each byte written to `commands` is one attack
// pass: it sets every event through its own mappings, opens each by name for writing, and asks the
// gateway's code for them; one line says what came of it.
int squatter(const ForkedChild::Output& out, int commands, const std::vector<std::string>& eventNames,
             const std::vector<std::string>& markerNames)
{
    std::vector<std::uint32_t*> words;
    for (const std::string& name : eventNames) {
        platform::UniqueFd fd(shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (!fd.valid() || fchmod(fd.get(), 0666) != 0 || ftruncate(fd.get(), sizeof(std::uint32_t)) != 0)
            return 1;
        void* word = mmap(nullptr, sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (word == MAP_FAILED)
            return 1;
        words.push_back(static_cast<std::uint32_t*>(word));
    }
    std::vector<platform::UniqueFd> markers;
    for (const std::string& name : markerNames) {
        markers.push_back(vt_test::listenOnAbstractName(name));
        if (!markers.back().valid())
            return 2;
    }
    out.line("ready");
    char command = 0;
    while (read(commands, &command, 1) == 1) {
        for (std::uint32_t* word : words) {
            std::atomic_ref<std::uint32_t>(*word).store(1);
            syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
        }
        std::string opened = "open:";
        for (const std::string& name : eventNames) {
            platform::UniqueFd fd(shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
            opened += fd.valid() ? " opened" : errno == EACCES ? " refused" : " failed";
        }
        std::string asked = "asked:";
        SyncStopHandle all;
        cmnGetSyncStop(0, kAllChannelsEvent, all);
        asked += " " + rightsOf(all);
        for (int number = 1; number <= kChannels; ++number) {
            SyncStopHandle channel;
            cmnGetChannelSyncStop(accountName(number), channel);
            asked += " " + rightsOf(channel);
        }
        out.line(opened + "; " + asked);
    }
    return 0;
}

// Only the installing side runs in this process; the service runs in the real program.
class NoWork final : public monitor::IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent&) override {}
};

// Two channels (vtgw01 and vtgw02, SIP users 2001 and 2002 at kamailio, each with its Skype user saved
// for the stand-in) that the service starts, and "vtmallory", a user of the computer outside the gateway's
// group.
class LocalUserAttacksOnTheRunningGateway : public vt_test::AccountsNamespaceTest {
protected:
    void SetUp() override
    {
        AccountsNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        env.createGatewayFolders();
        vt_test::openGatewayToAccounts(env);
        // The attacker may enter the test's folders, as anyone may enter /run and /tmp.
        std::filesystem::permissions(env.runDir(), std::filesystem::perms(0755));
        programs = programsFolder();
        ASSERT_FALSE(programs.empty());
        for (int number = 1; number <= kChannels; ++number)
            addAccount(accountName(number), kAccountPassword, true);
        addAccount(kMallory, "Mallory-Pass.1", false);
        mallory = accountOf(kMallory);
        ASSERT_NE(mallory.uid, 0u);
        vt_test::registerSkypeForAccounts(env, programs + "/bin/Skype");
        for (int number = 1; number <= kChannels; ++number)
            ASSERT_EQ(vt_test::runAsAccount({programs + "/bin/skypectl", "login", skypeUser(number)},
                                            accountOf(accountName(number))),
                      0);
    }

    void TearDown() override
    {
        window.reset();
        if (service.IsInstalled())
            service.Remove();
        attacker.reset();
        pbx.reset();
        AccountsNamespaceTest::TearDown();
    }

    // kamailio with the channels' SIP users, and the configuration that points the channels at it.
    void startPbxAndConfigure()
    {
        testsupport::KamailioRegistrar::Options options;
        options.user = sipUser(1);
        options.password = kSipPassword;
        for (int number = 2; number <= kChannels; ++number)
            options.moreUsers.emplace_back(sipUser(number), kSipPassword);
        pbx = std::make_unique<testsupport::KamailioRegistrar>(options);
        ASSERT_TRUE(pbx->Ok()) << pbx->Log();
        // The check of the Skype web site goes to a local port: nothing here reaches the internet.
        env.setVariable("VELMAR_SKYPE_CHECK_HOST", "127.0.0.1:" + std::to_string(pbx->Port()));

        vt_test::GatewayConfigWriter config;
        config.general()
            .set("AccountPrefix", kPrefix)
            .set("AccountPass", vt_test::utf16Base64Form(kAccountPassword))
            .set("AutoStartInitDelay", 0)
            .set("LocalNetwork", "127.0.0.1")
            .set("PBXAddress", "127.0.0.1")
            .set("PBXPort", pbx->Port())
            .set("MonitorPort", testsupport::FreeLocalPort())
            .set("ServicePort", testsupport::FreeLocalPort())
            .set("MasterPort", testsupport::FreeLocalPort())
            .set("TraceLog", "info warning error");
        const int rtpFirst = testsupport::FreeRtpPorts(20);
        ASSERT_GT(rtpFirst, 0);
        config.set("RTPFirstPort", rtpFirst).set("RTPLastPort", rtpFirst + 19);
        for (int number = 1; number <= kChannels; ++number)
            config.channel(number - 1, number)
                .set("AuthUser", sipUser(number))
                .set("AuthID", vt_test::utf16Base64Form(sipUser(number)))
                .set("AuthPass", vt_test::utf16Base64Form(kSipPassword))
                .set("LocalPort", testsupport::FreeLocalPort());
        config.write((env.configFolder() / "VelmarTolvane.ini").string());
    }

    // The real program run as the attacker, as any user may run it, with the gateway's names.
    int runAsMallory(const std::vector<std::string>& words)
    {
        ForkedChild child(
            [&](const ForkedChild::Output&) {
                std::vector<std::string> argv{programs + "/bin/VelmarTolvaneMon"};
                argv.insert(argv.end(), words.begin(), words.end());
                std::vector<char*> args;
                for (std::string& word : argv)
                    args.push_back(word.data());
                args.push_back(nullptr);
                const std::string prefix = "VELMAR_IPC_PREFIX=" + env.ipcPrefix();
                const char* envp[] = {prefix.c_str(), "PATH=/usr/bin:/bin", nullptr};
                execve(args[0], args.data(), const_cast<char* const*>(envp));
                return 127;
            },
            ForkedChild::Account{mallory.uid, mallory.gid});
        return child.wait();
    }

    void startAttacker()
    {
        std::vector<std::string> events{"/" + env.ipcPrefix() + kAllChannelsEvent};
        std::vector<std::string> markers{platform::MarkerWindow::socketName(0, windowMarkerTitle())};
        for (int number = 1; number <= kChannels; ++number) {
            events.push_back("/" + env.ipcPrefix() + cmnChannelEventName(accountName(number)));
            const vt_test::LocalAccount account = accountOf(accountName(number));
            markers.push_back(platform::MarkerWindow::socketName(account.uid, hostMarkerTitle(account)));
        }
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        platform::UniqueFd commandRead(pipeFds[0]);
        attackCommands.reset(pipeFds[1]);
        attacker = std::make_unique<ForkedChild>(
            [&](const ForkedChild::Output& out) {
                attackCommands.reset();
                return squatter(out, commandRead.get(), events, markers);
            },
            ForkedChild::Account{mallory.uid, mallory.gid});
        ASSERT_EQ(attacker->readLine(), "ready");
    }

    std::string attackPass()
    {
        const char pass = 'x';
        EXPECT_EQ(write(attackCommands.get(), &pass, 1), 1);
        return attacker->readLine();
    }

    bool serviceLogHas(const std::string& line) const
    {
        return testsupport::hasLine(testsupport::logMessages(monitor::serviceLogPath()), line);
    }
    static std::filesystem::path hostLog(int number)
    {
        return hostMarkerTitle(accountOf(accountName(number))) + "VelmarTolvane.log";
    }
    static std::vector<pid_t> hostsOf(int number)
    {
        return vt_test::liveProcessesOf(accountOf(accountName(number)).uid, "VelmarTolvane");
    }
    bool registered(int number) const
    {
        for (const std::string& request : pbx->Requests())
            if (request.starts_with("REGISTER ") && request.find("sip:" + sipUser(number) + "@") != std::string::npos)
                return true;
        return false;
    }

    // The window's port list, one row a line, once it shows every channel registered and signed in.
    bool windowShowsEveryChannelReady(std::string& list) const
    {
        std::ifstream file(windowPicture + ".txt");
        std::string row;
        int ready = 0;
        list.clear();
        while (std::getline(file, row)) {
            list += row + "\n";
            ready += row.find("\tRegistered\t") != std::string::npos && row.find("Online - On Hook") != std::string::npos;
        }
        return ready == kChannels;
    }

    TempGatewayEnv env;
    std::string programs;
    vt_test::LocalAccount mallory;
    std::unique_ptr<testsupport::KamailioRegistrar> pbx;
    platform::UniqueFd attackCommands;
    std::unique_ptr<ForkedChild> attacker;
    NoWork work;
    monitor::CTolvaneMonService service{work};
    std::unique_ptr<testsupport::ChildProcess> window;
    const std::string windowPicture = (env.root() / "window.png").string();
};

// Before the gateway starts, the attacker runs the window program's "close", makes the all-channels event
// and every channel's own event writable by everyone (keeping them mapped) and takes the names of root's
// window marker and of each channel host's marker. The service replaces the events, the channels start,
// register and sign in beside the taken markers, the window opens and lists them, the attacker's sets reach
// nothing, and the service's own stop still ends every channel gracefully.
TEST_F(LocalUserAttacksOnTheRunningGateway, StopEventsAndMarkersTakenFirstStopNothing)
{
    EXPECT_EQ(runAsMallory({"close"}), 0);
    startAttacker();
    startPbxAndConfigure();
    if (HasFatalFailure())
        return;

    const std::vector<std::string> commandLine{programs + "/bin/VelmarTolvaneMon", "service"};
    ASSERT_TRUE(service.Install(&commandLine));
    ASSERT_TRUE(service.Start());
    EXPECT_EQ(service.QueryState(), monitor::SERVICE_RUNNING);

    const std::string heldBy = "Marker name is held by user " + std::to_string(mallory.uid) +
                               ", not this channel: running without it";
    for (int number = 1; number <= kChannels; ++number) {
        SCOPED_TRACE(accountName(number));
        const std::string line = "Skype user [" + skypeUser(number) + "] for channel [" + sipUser(number) + "] has logged in";
        EXPECT_TRUE(waitUntil([&] { return serviceLogHas(line); }, kStartUp, 100ms))
            << testsupport::readLog(monitor::serviceLogPath()) << testsupport::readLog(hostLog(number));
        EXPECT_TRUE(waitUntil([&] { return registered(number); }, kStartUp, 100ms)) << pbx->Log();
        EXPECT_TRUE(testsupport::hasLine(testsupport::logMessages(hostLog(number)), heldBy))
            << testsupport::readLog(hostLog(number));
        EXPECT_EQ(hostsOf(number).size(), 1u);
    }
    if (HasFailure())
        return;
    // Each event the attacker made was replaced, and is now root's: the all-channels one set by root alone,
    // a channel's own by root and the channel's account.
    const struct stat all = [&] {
        struct stat st{};
        EXPECT_EQ(stat(("/dev/shm/" + env.ipcPrefix() + kAllChannelsEvent).c_str(), &st), 0);
        return st;
    }();
    EXPECT_EQ(all.st_uid, 0u);
    EXPECT_EQ(all.st_mode & 07777, 0644u);
    for (int number = 1; number <= kChannels; ++number) {
        const std::string name = cmnChannelEventName(accountName(number));
        EXPECT_TRUE(serviceLogHas("Stop event " + name + " belonged to an account that may not set it: replaced"));
        struct stat st{};
        ASSERT_EQ(stat(("/dev/shm/" + env.ipcPrefix() + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, accountOf(accountName(number)).gid);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }

    // Root's window beside the service, with its marker's name taken: it opens and lists both channels.
    window = std::make_unique<testsupport::ChildProcess>();
    testsupport::ChildProcess::Launch launch;
    launch.argv = {std::string(VT_BIN_DIR) + "/VelmarTolvaneMon"};
    launch.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                          {"QT_PLUGIN_PATH", VT_QT_PLUGINS},
                          {"QT_QPA_GENERIC_PLUGINS", "vtwindowshot:" + windowPicture}};
    launch.outputFile = (env.root() / "window.out").string();
    ASSERT_TRUE(window->start(launch)) << window->error();
    std::string list;
    EXPECT_TRUE(waitUntil([&] { return windowShowsEveryChannelReady(list); }, kStartUp, 100ms))
        << list << vt_test::readFileIfAny(launch.outputFile);
    EXPECT_NE(vt_test::readFileIfAny(launch.outputFile)
                  .find("the marker name is held by user " + std::to_string(mallory.uid) + ", running without it"),
              std::string::npos)
        << vt_test::readFileIfAny(launch.outputFile);

    // The attacker's pass: nothing of it reaches the events the channels wait on.
    std::vector<std::vector<pid_t>> hosts;
    for (int number = 1; number <= kChannels; ++number)
        hosts.push_back(hostsOf(number));
    EXPECT_EQ(attackPass(), "open: refused refused refused; asked: waits waits waits");
    SyncStopHandle allChannels;
    cmnGetSyncStop(0, kAllChannelsEvent, allChannels);
    ASSERT_TRUE(allChannels);
    EXPECT_FALSE(allChannels->isSet());
    for (int number = 1; number <= kChannels; ++number) {
        SCOPED_TRACE(accountName(number));
        SyncStopHandle own;
        cmnGetChannelSyncStop(accountName(number), own);
        ASSERT_TRUE(own);
        EXPECT_FALSE(own->isSet());
    }
    // A host whose event is set ends at once: none may end while they are watched for a moment.
    const auto aHostChanged = [&] {
        for (int number = 1; number <= kChannels; ++number)
            if (hostsOf(number) != hosts[number - 1])
                return true;
        return false;
    };
    EXPECT_FALSE(waitUntil(aHostChanged, 2s, 100ms));
    EXPECT_TRUE(windowShowsEveryChannelReady(list)) << list;
    EXPECT_EQ(service.QueryState(), monitor::SERVICE_RUNNING);

    // Root's own stop still reaches every channel through the events they wait on.
    window.reset();
    ASSERT_TRUE(service.StopService());
    EXPECT_EQ(service.QueryState(), monitor::SERVICE_STOPPED);
    for (int number = 1; number <= kChannels; ++number)
        EXPECT_TRUE(hostsOf(number).empty()) << accountName(number);
    const std::string log = testsupport::readLog(monitor::serviceLogPath());
    EXPECT_EQ(log.find("stopping by force"), std::string::npos) << log;
    EXPECT_TRUE(serviceLogHas("Gateway service has now all channels stopped")) << log;
}

} // namespace local_user_gateway
