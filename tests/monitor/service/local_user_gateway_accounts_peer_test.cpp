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
#include "skype/TransferDesk.h"

#include "support/AbstractNameListener.h"
#include "support/AccountsGateway.h"
#include "support/AttackerCodecFolder.h"
#include "support/AccountsNamespace.h"
#include "support/ChildProcess.h"
#include "support/ForkedChild.h"
#include "support/GatewayConfigWriter.h"
#include "support/KamailioRegistrar.h"
#include "support/LiveProcesses.h"
#include "support/LocalPorts.h"
#include "support/LocalTcp.h"
#include "support/LogReader.h"
#include "support/ReadLock.h"
#include "support/RunAsAccount.h"
#include "support/SecretText.h"
#include "support/TempFolder.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

// The attacker's listeners on `ports`, made before the gateway starts: each connection is taken at once and
// what it carries counted. Each byte written to `release` lets the first port still held go, answered by a
// line of what it took, "heard BYTES/CONNECTIONS"; the end of `release` lets every port go.
int portHolder(const ForkedChild::Output& out, int release, const std::vector<int>& ports)
{
    struct Listener {
        platform::UniqueFd socket;
        std::size_t connections = 0;
        std::size_t bytes = 0;
    };
    std::vector<Listener> listeners;
    for (const int port : ports) {
        listeners.push_back({platform::UniqueFd(testsupport::ListenLocalTcp(port))});
        if (!listeners.back().socket.valid())
            return 1;
    }
    out.line("ready");
    std::size_t released = 0;
    // Connections, each with the index of its listener.
    std::vector<std::pair<platform::UniqueFd, std::size_t>> connections;
    for (;;) {
        // A port let go keeps its entry, with no socket: poll passes it over.
        std::vector<pollfd> waiting{{release, POLLIN, 0}};
        for (const Listener& listener : listeners)
            waiting.push_back({listener.socket.get(), POLLIN, 0});
        for (const auto& connection : connections)
            waiting.push_back({connection.first.get(), POLLIN, 0});
        if (poll(waiting.data(), waiting.size(), -1) < 0)
            return 2;
        if (waiting[0].revents != 0) {
            char command = 0;
            if (read(release, &command, 1) != 1 || released == listeners.size())
                return 0;
            const std::size_t going = released++;
            listeners[going].socket.reset();
            std::erase_if(connections, [&](const auto& connection) { return connection.second == going; });
            out.line("heard " + std::to_string(listeners[going].bytes) + "/" + std::to_string(listeners[going].connections));
            continue;
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if (waiting[1 + i].revents == 0)
                continue;
            platform::UniqueFd taken(accept4(listeners[i].socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (taken.valid()) {
                ++listeners[i].connections;
                connections.emplace_back(std::move(taken), i);
            }
        }
        // Backwards, so that an ended connection can go while the rest keep their poll entries.
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (waiting[1 + listeners.size() + i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(connections[i].first.get(), buffer, sizeof buffer);
            if (n > 0)
                listeners[connections[i].second].bytes += static_cast<std::size_t>(n);
            else
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// The attacker's read lock on the supervisor's lock file, kept until the process ends; one line says
// whether it was taken.
int supervisorLocker(const ForkedChild::Output& out)
{
    const platform::UniqueFd lock = vt_test::takeReadLock(monitor::supervisorLockPath());
    out.line(lock.valid() ? "locked" : "refused");
    if (lock.valid())
        pause();
    return 0;
}

// The attacker's transfer desks for every channel's Skype user, served before the gateway starts and again
// on each byte written to `commands`, when one line says which of them took a call (or "nothing").
int rendezvousSquatter(const ForkedChild::Output& out, int commands)
{
    std::mutex lock;
    std::string taken;
    std::vector<std::unique_ptr<skype::TransferDesk>> desks;
    const auto serveAll = [&] {
        desks.clear();
        for (int number = 1; number <= kChannels; ++number) {
            desks.push_back(std::make_unique<skype::TransferDesk>([&, number](skype::HandedCall& call, std::string&) {
                std::lock_guard guard(lock);
                taken += " " + skypeUser(number) + (call.recordFile.valid() ? " with the recording" : "");
                return 1LL;
            }));
            desks.back()->serve(skypeUser(number));
        }
    };
    serveAll();
    out.line("ready");
    char command = 0;
    while (read(commands, &command, 1) == 1) {
        serveAll();
        std::lock_guard guard(lock);
        out.line(taken.empty() ? "nothing" : "taken" + taken);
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
            .set("MonitorPort", monitorPort)
            .set("ServicePort", servicePort)
            .set("MasterPort", testsupport::FreeLocalPort())
            .set("SkypeLoginTimeout", static_cast<int>(loginTimeout.count()))
            .set("MasterChannel", masterChannel)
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

    // The service installed and started as root does, running the real program.
    void startService()
    {
        const std::vector<std::string> commandLine{programs + "/bin/VelmarTolvaneMon", "service"};
        ASSERT_TRUE(service.Install(&commandLine));
        ASSERT_TRUE(service.Start());
    }

    // Every channel's Skype user logged in, as the service heard it.
    void expectEveryChannelLoggedIn()
    {
        for (int number = 1; number <= kChannels; ++number) {
            SCOPED_TRACE(accountName(number));
            const std::string line = "Skype user [" + skypeUser(number) + "] for channel [" + sipUser(number) + "] has logged in";
            EXPECT_TRUE(waitUntil([&] { return serviceLogHas(line); }, kStartUp, 100ms))
                << testsupport::readLog(monitor::serviceLogPath()) << testsupport::readLog(hostLog(number));
        }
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

    // The attacker's program, run as "vtmallory" until it says "ready": each byte written to `commands` is
    // one of the test's commands, answered with a line (see attackPass).
    void startAttacker(const std::function<int(const ForkedChild::Output&, int commands)>& body)
    {
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        platform::UniqueFd commandRead(pipeFds[0]);
        attackCommands.reset(pipeFds[1]);
        attacker = std::make_unique<ForkedChild>(
            [&](const ForkedChild::Output& out) {
                attackCommands.reset();
                return body(out, commandRead.get());
            },
            ForkedChild::Account{mallory.uid, mallory.gid});
        ASSERT_EQ(attacker->readLine(), "ready");
    }

    // The stop events' and markers' squatter.
    void startSquatter()
    {
        std::vector<std::string> events{"/" + env.ipcPrefix() + kAllChannelsEvent};
        std::vector<std::string> markers{platform::MarkerWindow::socketName(0, windowMarkerTitle())};
        for (int number = 1; number <= kChannels; ++number) {
            events.push_back("/" + env.ipcPrefix() + cmnChannelEventName(accountName(number)));
            const vt_test::LocalAccount account = accountOf(accountName(number));
            markers.push_back(platform::MarkerWindow::socketName(account.uid, hostMarkerTitle(account)));
        }
        startAttacker([&](const ForkedChild::Output& out, int commands) { return squatter(out, commands, events, markers); });
    }

    std::string attackPass()
    {
        const char pass = 'x';
        EXPECT_EQ(write(attackCommands.get(), &pass, 1), 1);
        return attacker->readLine();
    }

    // Root's window beside the service, started in `folder` (the test's own when empty) with `more` in its
    // environment.
    void startWindow(const std::string& folder = {}, const testsupport::ChildProcess::Environment& more = {})
    {
        window = std::make_unique<testsupport::ChildProcess>();
        testsupport::ChildProcess::Launch launch;
        launch.argv = {std::string(VT_BIN_DIR) + "/VelmarTolvaneMon"};
        launch.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                              {"QT_PLUGIN_PATH", VT_QT_PLUGINS},
                              {"QT_QPA_GENERIC_PLUGINS", "vtwindowshot:" + windowPicture}};
        launch.environment.insert(launch.environment.end(), more.begin(), more.end());
        launch.outputFile = windowOutput;
        launch.folder = folder;
        ASSERT_TRUE(window->start(launch)) << window->error();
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

    // The window's port list as last drawn, one row a line; `list` has it whole for a failure's message.
    std::vector<std::string> windowRows(std::string& list) const
    {
        std::ifstream file(windowPicture + ".txt");
        std::vector<std::string> rows;
        list.clear();
        for (std::string row; std::getline(file, row);) {
            list += row + "\n";
            rows.push_back(row);
        }
        return rows;
    }

    // The window's port list shows every channel registered and signed in.
    bool windowShowsEveryChannelReady(std::string& list) const
    {
        return std::ranges::count_if(windowRows(list), [](const std::string& row) {
                   return row.find("\tRegistered\t") != std::string::npos && row.find("Online - On Hook") != std::string::npos;
               }) == kChannels;
    }

    // The window's port list shows every channel as the configuration alone draws it: nothing heard of any.
    bool windowListsEveryChannelUnheard(std::string& list) const
    {
        const std::vector<std::string> rows = windowRows(list);
        if (rows.size() != static_cast<std::size_t>(kChannels))
            return false;
        for (int number = 1; number <= kChannels; ++number) {
            const std::string& row = rows[static_cast<std::size_t>(number - 1)];
            if (!row.starts_with(sipUser(number) + "\t") || row.find("\tRegistered\t") != std::string::npos)
                return false;
        }
        return true;
    }

    static std::vector<std::string> windowLog()
    {
        return testsupport::logMessages(monitor::gatewayLogsFolder() + "/VelmarTolvaneMonitor.log");
    }

    TempGatewayEnv env;
    const int monitorPort = testsupport::FreeLocalPort();
    const int servicePort = testsupport::FreeLocalPort();
    std::chrono::seconds loginTimeout{90};
    int masterChannel = 0; // none: channels are numbered from 1
    std::string programs;
    vt_test::LocalAccount mallory;
    std::unique_ptr<testsupport::KamailioRegistrar> pbx;
    platform::UniqueFd attackCommands;
    std::unique_ptr<ForkedChild> attacker;
    NoWork work;
    monitor::CTolvaneMonService service{work};
    std::unique_ptr<testsupport::ChildProcess> window;
    const std::string windowPicture = (env.root() / "window.png").string();
    const std::string windowOutput = (env.root() / "window.out").string();
};

// Before the gateway starts, the attacker runs the window program's "close", makes the all-channels event
// and every channel's own event writable by everyone (keeping them mapped) and takes the names of root's
// window marker and of each channel host's marker. The service replaces the events, the channels start,
// register and sign in beside the taken markers, the window opens and lists them, the attacker's sets reach
// nothing, and the service's own stop still ends every channel gracefully.
TEST_F(LocalUserAttacksOnTheRunningGateway, StopEventsAndMarkersTakenFirstStopNothing)
{
    EXPECT_EQ(runAsMallory({"close"}), 0);
    startSquatter();
    startPbxAndConfigure();
    if (HasFatalFailure())
        return;

    startService();
    if (HasFatalFailure())
        return;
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
    startWindow();
    std::string list;
    EXPECT_TRUE(waitUntil([&] { return windowShowsEveryChannelReady(list); }, kStartUp, 100ms))
        << list << vt_test::readFileIfAny(windowOutput);
    EXPECT_NE(vt_test::readFileIfAny(windowOutput)
                  .find("the marker name is held by user " + std::to_string(mallory.uid) + ", running without it"),
              std::string::npos)
        << vt_test::readFileIfAny(windowOutput);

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

// Before the gateway starts, the attacker listens on the service's port and on the monitor's, and leaves
// a "codec/" of plug-ins in a folder of theirs. The channels send neither listener anything and keep
// running and registered; the service tries its port again on each pass and restarts no channel for the
// state it cannot hear, past the login timeout. Root's window, started then in the attacker's folder, lists
// the channels and hears none of them while it tries its port again; once the attacker lets that port go,
// the window takes it and shows the channels' state within seconds, and once the attacker lets the
// service's go, the service takes it: they alone get the records. The attacker's read lock on the
// supervisor's lock is refused: the service stops and starts again as root says. No plug-in of the
// attacker's ever loads.
TEST_F(LocalUserAttacksOnTheRunningGateway, PortsLockAndPlugInsTakenFirstGainNothing)
{
    startAttacker([&](const ForkedChild::Output& out, int release) {
        return portHolder(out, release, {monitorPort, servicePort});
    });

    const std::filesystem::path folder = env.root() / "mallory";
    ASSERT_TRUE(vt_test::plantCodecFolder(folder, VT_ATTACKER_CODEC, mallory.uid, mallory.gid));
    const std::filesystem::path trace = env.root() / "attacker-ran";

    loginTimeout = 60s;
    startPbxAndConfigure();
    if (HasFatalFailure())
        return;
    startService();
    if (HasFatalFailure())
        return;

    const std::string listenFailed = "Failed to create channel listener on [127.0.0.1:" + std::to_string(servicePort) + "]";
    EXPECT_TRUE(waitUntil([&] { return serviceLogHas(listenFailed); }, kStartUp, 100ms))
        << testsupport::readLog(monitor::serviceLogPath());
    for (int number = 1; number <= kChannels; ++number)
        EXPECT_TRUE(waitUntil([&] { return registered(number); }, kStartUp, 100ms)) << pbx->Log() << accountName(number);
    if (HasFailure())
        return;

    // Past the login timeout, counted from the channels' start, the hosts are the ones first started.
    std::vector<std::vector<pid_t>> hosts;
    for (int number = 1; number <= kChannels; ++number) {
        hosts.push_back(hostsOf(number));
        EXPECT_EQ(hosts.back().size(), 1u) << accountName(number);
    }
    const auto aHostChanged = [&] {
        for (int number = 1; number <= kChannels; ++number)
            if (hostsOf(number) != hosts[number - 1])
                return true;
        return false;
    };
    EXPECT_FALSE(waitUntil(aHostChanged, loginTimeout + 5s, 100ms));
    EXPECT_EQ(service.QueryState(), monitor::SERVICE_RUNNING);
    std::string log = testsupport::readLog(monitor::serviceLogPath());
    EXPECT_EQ(log.find("timeout expired, channel will be restarted"), std::string::npos) << log;
    EXPECT_GT(std::ranges::count(testsupport::logMessages(monitor::serviceLogPath()), listenFailed), 1) << log;

    // Each channel turned both listeners down, and the attacker lets go having heard nothing; without that,
    // what follows shows nothing more.
    for (int number = 1; number <= kChannels; ++number) {
        for (const auto& [name, port] : {std::pair{"gateway", servicePort}, std::pair{"monitor", monitorPort}}) {
            const std::string refused = "Listener of " + std::string(name) + " [127.0.0.1:" + std::to_string(port) +
                                        "] belongs to user " + std::to_string(mallory.uid) + ": nothing sent";
            EXPECT_TRUE(testsupport::hasLine(testsupport::logMessages(hostLog(number)), refused))
                << refused << "\n" << testsupport::readLog(hostLog(number));
        }
    }
    if (HasFailure())
        return;

    // Root's window, started in the attacker's folder, loads the configuration and lists every channel, but
    // hears none while the attacker holds its port; it tries the port again meanwhile.
    startWindow(folder.string(), {{"VT_ATTACKER_TRACE", trace.string()}});
    if (HasFatalFailure())
        return;
    const std::string windowListenFailed = "Failed to create channel listener on [127.0.0.1:" + std::to_string(monitorPort) + "]";
    EXPECT_TRUE(waitUntil([&] { return std::ranges::count(windowLog(), windowListenFailed) > 1; }, kStartUp, 100ms))
        << testsupport::readLog(monitor::gatewayLogsFolder() + "/VelmarTolvaneMonitor.log");
    // Each channel has sent its record many times over by now: none of them reached the window.
    std::string list;
    EXPECT_TRUE(waitUntil([&] { return windowListsEveryChannelUnheard(list); }, kStartUp, 100ms))
        << list << vt_test::readFileIfAny(windowOutput);

    // The attacker lets the monitor's port go having heard nothing: the window takes it on its own, and its
    // rows show the channels' state within seconds (its next try, 2 s at most, then each channel's next
    // record, every second). The bound is that promise, with room for a loaded computer.
    std::string heard = attackPass();
    EXPECT_TRUE(heard.starts_with("heard 0/")) << heard;
    const auto released = std::chrono::steady_clock::now();
    const bool shown = waitUntil([&] { return windowShowsEveryChannelReady(list); }, 10s, 100ms);
    EXPECT_TRUE(shown) << list << vt_test::readFileIfAny(windowOutput);
    if (shown)
        std::printf("The window showed every channel %.1f s after the monitor's port was let go\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count());
    EXPECT_TRUE(testsupport::hasLine(windowLog(), "Channel listener running on [127.0.0.1:" + std::to_string(monitorPort) + "]"));

    // Then the service's, having heard nothing either: the service takes it.
    heard = attackPass();
    EXPECT_TRUE(heard.starts_with("heard 0/")) << heard;
    attackCommands.reset();
    EXPECT_EQ(attacker->wait(), 0);
    EXPECT_TRUE(waitUntil([&] {
        return serviceLogHas("Channel listener running on [127.0.0.1:" + std::to_string(servicePort) + "]");
    }, kStartUp, 100ms)) << testsupport::readLog(monitor::serviceLogPath());
    expectEveryChannelLoggedIn();
    EXPECT_TRUE(waitUntil([&] { return windowShowsEveryChannelReady(list); }, kStartUp, 100ms))
        << list << vt_test::readFileIfAny(windowOutput);
    log = testsupport::readLog(monitor::serviceLogPath());
    EXPECT_EQ(log.find("timeout expired, channel will be restarted"), std::string::npos) << log;

    // Root stops the service; while nothing holds the supervisor's lock the attacker tries to take it (a read
    // lock that would hold every later start back), and root starts the service again.
    window.reset();
    ASSERT_TRUE(service.StopService());
    EXPECT_EQ(service.QueryState(), monitor::SERVICE_STOPPED);
    ForkedChild locker(supervisorLocker, ForkedChild::Account{mallory.uid, mallory.gid});
    EXPECT_EQ(locker.readLine(), "refused");
    EXPECT_TRUE(service.Start());
    EXPECT_EQ(service.QueryState(), monitor::SERVICE_RUNNING);
    EXPECT_TRUE(service.StopService());
    EXPECT_EQ(service.QueryState(), monitor::SERVICE_STOPPED);
    EXPECT_FALSE(std::filesystem::exists(trace));
}

// Before the gateway starts, and again before the call, the attacker serves the transfer rendezvous of
// every channel's Skype user. A caller of the master channel's user is transferred to the free slave: the
// call rings at the slave's client, and the attacker takes neither the call nor the caller's recording.
TEST_F(LocalUserAttacksOnTheRunningGateway, TransferRendezvousTakenFirstGetsNoCall)
{
    startAttacker(rendezvousSquatter);

    masterChannel = 1;
    startPbxAndConfigure();
    if (HasFatalFailure())
        return;
    startService();
    if (HasFatalFailure())
        return;
    expectEveryChannelLoggedIn();
    for (int number = 1; number <= kChannels; ++number)
        EXPECT_TRUE(waitUntil([&] { return registered(number); }, kStartUp, 100ms)) << pbx->Log() << accountName(number);
    // The service has told the master about the free slave.
    const auto slaveListed = [&] {
        for (const std::string& name : testsupport::loggedSlaves(testsupport::logMessages(hostLog(1))))
            if (name == skypeUser(2))
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(slaveListed, kStartUp, 100ms)) << testsupport::readLog(hostLog(1));
    EXPECT_EQ(attackPass(), "nothing");

    // A Skype user calls the master's user, with a recording of what the caller hears.
    const vt_test::LocalAccount master = accountOf(accountName(1));
    const std::string recording = master.home + "/erin-heard.wav";
    ASSERT_EQ(vt_test::runAsAccount({programs + "/bin/skypectl", "call-in", "erin", "--play", "tone:700", "--record", recording},
                                    master),
              0);
    EXPECT_TRUE(waitUntil([&] { return testsupport::hasLine(testsupport::logMessages(hostLog(1)),
                                                            "Skype call transferred to " + skypeUser(2) + ", initial call closed"); },
                          kStartUp, 100ms))
        << testsupport::readLog(hostLog(1));
    EXPECT_TRUE(waitUntil([&] {
        for (const std::string& message : testsupport::logMessages(hostLog(2)))
            if (message.find("incoming from Skype account [erin]") != std::string::npos)
                return true;
        return false;
    }, kStartUp, 100ms)) << testsupport::readLog(hostLog(2));
    EXPECT_TRUE(std::filesystem::exists(recording));
    EXPECT_EQ(attackPass(), "nothing");

    ASSERT_TRUE(service.StopService());
    EXPECT_EQ(service.QueryState(), monitor::SERVICE_STOPPED);
}

} // namespace local_user_gateway
