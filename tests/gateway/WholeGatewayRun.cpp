/*
 * Runs the installed gateway end to end and checks each stage. It installs the build into a
 * temporary prefix, starts a kamailio registrar and baresip extensions, and provisions the
 * channels through a CTolvaneMgr the way the window's commands do. It then installs and starts the
 * service, places three calls, kills a host and watches it come back, opens and closes the monitor
 * window, and stops the service. Parts holds the state every stage shares: environment, PBX,
 * phones, service, manager, window and the queue of state records. run() needs startUp to succeed
 * first, because the later stages use the accounts, ports and processes it creates. Each check
 * goes through step(), which prints an ok or FAIL line and keeps the failures.
 */
#include "gateway/WholeGatewayRun.h"

#include "gateway/ToneWindows.h"

#include "channel/state/GateMonMsg.h"
#include "monitor/service/channels/ChannelProcessFactory.h"
#include "monitor/service/presentation/IDesktopOpener.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/presentation/LoggedMessageBoxes.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/service/ServicePaths.h"
#include "monitor/service/supervisor/SupervisorStatus.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/service/TolvaneMonService.h"

#include "support/BaresipPeer.h"
#include "support/ChildProcess.h"
#include "support/GatewayConfigWriter.h"
#include "support/HeardAudio.h"
#include "support/KamailioRegistrar.h"
#include "support/LiveProcesses.h"
#include "support/LocalPorts.h"
#include "support/LogReader.h"
#include "support/ProgramRunner.h"
#include "support/TempFolder.h"
#include "support/TempGatewayEnv.h"
#include "support/TrimmedText.h"
#include "support/WaitUntil.h"
#include "support/WavFile.h"
#include "support/monitor/ManagerFakes.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace vt_gateway {

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// Prefix of the channel accounts' names, formatted by gatewayAccountName as "vtgw01", "vtgw02" and
// so on, and also saved as the settings' accountPrefix.
constexpr const char* kPrefix = "vtgw";
// Saved as the settings' accountPass for the channel accounts.
constexpr const char* kAccountPassword = "Gw-Accounts.39";
// One password shared by every channel's SIP user and every extension at the PBX.
constexpr const char* kSipPassword = "secret";
// Each Skype party's tone: whole cycles in a 20 ms window, apart from the extension's and each other's.
constexpr int kCallerHz = 600;
constexpr int kCalleeHz = 450;
constexpr int kTransferredHz = 750;
// Relative tolerance on the heard frequency: for the 600 Hz caller, anything from 588 to 612 Hz
// passes.
constexpr double kFrequencyTolerance = 0.02;
// A heard tone counts only if its level is above this dBFS value.
constexpr double kAudibleDbfs = -35.0;
// Share of 20 ms windows that must carry the expected tone, checked only when countToneWindows is
// set.
constexpr double kToneWindowShare = 0.9;
// Width of the RTP range. FreeRtpPorts is asked for one more than this, and the range saved is
// first..first+120.
constexpr int kRtpPorts = 120;
// Bounds of a hang only: the steps end as soon as what they wait for happens. The service's passes start
// a channel's Skype client and host and wait 7 s after each client; the Parts give a host 50 s to start.
constexpr auto kStartUp = 120s;
// The same 30 s bound as kCallStepSeconds, for the helpers that take a duration rather than an
// int.
constexpr auto kCallStep = 30s;
constexpr int kCallStepSeconds = 30;
// One pass of the run loop (5 s apart) plus the host's start-up.
constexpr auto kOnePass = 5s + 50s;
// stopService fails if the stop takes longer than this.
constexpr auto kServiceStop = 30s;

// Builds "20" plus a two-digit number, so 1 gives "2001" and 12 gives "2012". Numbers above 99
// just get more digits within the 16-byte buffer.
std::string sipUserOf(int number)
{
    char text[16];
    std::snprintf(text, sizeof text, "20%02d", number);
    return text;
}

// No padding here: channel 3's Skype user is "gateway.port3".
std::string skypeUserOf(int number) { return "gateway.port" + std::to_string(number); }

// Nothing to do in this process: the service runs in the installed program.
class NoWork final : public monitor::IServiceWork {
public:
    // Returns at once. In this file the service object is only installed, started, queried,
    // stopped and removed.
    void serviceRun(platform::ManualResetEvent&) override {}
};

// The parts of a local account's passwd entry the run needs: ids for setpriv and the home folder
// where the host writes its log.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// Copies the fields out at once, because getpwnam returns a static entry that later calls
// overwrite. Returns nullopt when the account does not exist, for example before provisioning has
// created it.
std::optional<Account> accountOf(const std::string& name)
{
    const passwd* entry = getpwnam(name.c_str());
    if (!entry)
        return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid, entry->pw_dir};
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string hz(int frequency) { return std::to_string(frequency) + " Hz"; }

// Gone, or a zombie that holds nothing any more.
bool processGone(pid_t pid, std::uint64_t startTime)
{
    // If the start time no longer matches, the pid belongs to another process or to none, so the
    // recorded process counts as gone.
    const auto now = monitor::processStartTime(pid);
    if (!now || *now != startTime)
        return true;
    // Reads the State line of /proc/<pid>/status; 'Z' marks a zombie. A status file with no State
    // line, such as one that vanished between the two reads, also counts as gone.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("State:"))
            return line.find('Z') != std::string::npos;
    return true;
}

} // namespace

// Index 0 is extension "201" and index 2 is "203".
std::string extensionNumber(int index) { return std::to_string(201 + index); }

// Each extension plays its own tone: 201 at 1000 Hz, 202 at 1050 Hz, and so on.
int extensionToneHz(int index) { return 1000 + 50 * index; }

// Channel 1 gives "vtgw01".
std::string gatewayAccountName(int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "%s%02d", kPrefix, number);
    return name;
}

// What the run starts, in the order it goes: the later ones first.
struct WholeGatewayRun::Parts {
    // The temporary environment. Its root holds the prefix, the recordings, the provisioning file
    // and the window's output, and its variable changes reach the programs the run starts.
    TempGatewayEnv env;
    std::filesystem::path prefix;
    std::filesystem::path programs; // the installed programs and core library, with a trailing '/'
    std::filesystem::path recordings;
    // Created in startUp; its port, requests and log are read by later stages.
    std::unique_ptr<testsupport::KamailioRegistrar> pbx;
    std::vector<std::unique_ptr<testsupport::BaresipPeer>> phones; // extensions 201..
    // Needs at least one phone, so it is valid only after startUp has added the extensions.
    testsupport::BaresipPeer& phone() const { return *phones.front(); } // 201
    NoWork noWork;
    // Members are built in declaration order, so noWork must come before service and service
    // before gatewayService, each of which is handed the one before.
    monitor::CTolvaneMonService service{noWork};
    monitor::CGatewayService gatewayService{service};
    monitor::CRunLoopClock clock;
    monitor::CDesktopOpener opener;
    monitor::CLoggedMessageBoxes boxes;
    vt_test::RecordingStateQueue records; // the window's queue of state messages
    // Created in startUp and reset in openWindow so that the window can take MonitorPort. The
    // destructor shuts it down only if it is still there.
    std::unique_ptr<monitor::CTolvaneMgr> manager;
    // Set only while the window runs; closeWindow and the destructor reset it.
    std::unique_ptr<testsupport::ChildProcess> window;
    int channels = 0;
    // Lets the destructor stop only a service this run actually started.
    bool serviceStarted = false;

    std::filesystem::path serviceLog() const { return monitor::serviceLogPath(); }
    // Parses the whole service log on every call, which is why callers poll it through waitUntil.
    bool serviceLogHas(const std::string& line) const
    {
        return testsupport::hasLine(testsupport::logMessages(serviceLog()), line);
    }
    // An empty path when the channel's account does not exist yet.
    std::filesystem::path hostLog(int number) const
    {
        const auto account = accountOf(gatewayAccountName(number));
        return account ? std::filesystem::path(account->home) / ".local/share/_VelmarTolvane/VelmarTolvane.log"
                       : std::filesystem::path();
    }
    // The messages of a host's log from message `from` on, one a line.
    std::string hostLogSince(int number, std::size_t from) const
    {
        // Reparses the whole log each time; a `from` at or past the end gives an empty text.
        const std::vector<std::string> messages = testsupport::logMessages(hostLog(number));
        std::string text;
        for (std::size_t i = from; i < messages.size(); ++i)
            text += messages[i] + "\n";
        return text;
    }
    // The Skype users the master channel (channel 1) last logged as its free slaves.
    std::vector<std::string> mastersFreeSlaves() const
    {
        // Each call rereads channel 1's whole log, so the result always reflects the latest list.
        return testsupport::loggedSlaves(testsupport::logMessages(hostLog(1)));
    }

    // skypectl as the channel's account, as the Skype network plays it for that account's client.
    ProgramResult skypectl(int number, const std::vector<std::string>& args) const
    {
        // Runs skypectl through setpriv with the account's uid, gid and groups, from "/". A
        // missing account gives a default-built ProgramResult.
        const auto account = accountOf(gatewayAccountName(number));
        if (!account)
            return {};
        std::vector<std::string> command{"--reuid=" + std::to_string(account->uid),
                                         "--regid=" + std::to_string(account->gid), "--init-groups", "env",
                                         "--chdir=/", (programs / "skypectl").string()};
        command.insert(command.end(), args.begin(), args.end());
        return runProgram("setpriv", command);
    }
    // The id of the account's Skype call with `peer`, or an empty text.
    std::string skypeCallWith(int number, const std::string& peer) const
    {
        // Polls "calls" every 100 ms for up to kCallStep. Each line is read as "id peer …", and
        // the last line whose peer matches wins. The result is an empty id if no match appears in
        // time.
        std::string id;
        waitUntil(
            [&] {
                std::istringstream lines(skypectl(number, {"calls"}).out);
                std::string line;
                while (std::getline(lines, line)) {
                    std::istringstream fields(line);
                    std::string callId, callPeer;
                    if (fields >> callId >> callPeer && callPeer == peer)
                        id = callId;
                }
                return !id.empty();
            },
            kCallStep, 100ms);
        return id;
    }
    // skypectl does the waiting, bounded by its own 30 s timeout; only exit code 0 counts as
    // success. The callers pass 5 after an answer and 7 after a hang-up.
    bool skypeWait(int number, const std::string& id, int status) const
    {
        return skypectl(number, {"wait", id, std::to_string(status), "--timeout", std::to_string(kCallStepSeconds)})
                   .exitCode == 0;
    }

    // The state records of channel `number` from index `from` on, as the window received them.
    std::vector<GATEMONMSG> recordsOf(int number, std::size_t from = 0) const
    {
        // `from` indexes the whole queue, not one channel's records. Callers note
        // messages().size() before an action so that only later records are matched.
        std::vector<GATEMONMSG> found;
        const auto all = records.messages();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].channel == number)
                found.push_back(all[i]);
        return found;
    }
    // Masks skypeState with GMS_CODE_MASK so that only the code part is compared with
    // GMS_LOGGED_IN.
    static bool readyRecord(const GATEMONMSG& record)
    {
        return record.sipState == GMS_SIP_REGISTERED && (record.skypeState & GMS_CODE_MASK) == GMS_LOGGED_IN;
    }
    // The records from `from` on, one a line: "channel sipState code [peer]".
    std::string recordsText(std::size_t from) const
    {
        // Used only to build failure text.
        std::string text;
        const auto all = records.messages();
        for (std::size_t i = from; i < all.size(); ++i)
            text += std::to_string(all[i].channel) + " " + std::to_string(all[i].sipState) + " " +
                    std::to_string(all[i].skypeState & GMS_CODE_MASK) + " [" + gateMonText(all[i].peer) + "]\n";
        return text;
    }
    // Whether the channel's records from `from` on show the codes in `codes` in this order (others between).
    bool recordsShow(int number, std::size_t from, const std::vector<std::uint32_t>& codes,
                     const std::string& peer = {}) const
    {
        // Matches `codes` as an ordered subsequence. With {GMS_CALLING, GMS_TALKING}, the records
        // CALLING, LOGGED_IN, TALKING reach next == 2 and pass, while TALKING then CALLING reach
        // only 1 and fail. A non-empty peer must match on each counted record.
        std::size_t next = 0;
        for (const GATEMONMSG& record : recordsOf(number, from)) {
            if (next < codes.size() && (record.skypeState & GMS_CODE_MASK) == codes[next] &&
                (peer.empty() || gateMonText(record.peer) == peer))
                ++next;
        }
        return next == codes.size();
    }
};

// m_started is taken here, so every step's timestamp counts from construction.
WholeGatewayRun::WholeGatewayRun(Options options)
    : m_options(std::move(options)), m_parts(std::make_unique<Parts>()), m_started(std::chrono::steady_clock::now())
{
    Parts& p = *m_parts;
    p.channels = m_options.channels;
    // As on an administrator's machine: the accounts' own folders and names, /etc/velmar for the registry.
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "VELMAR_USER_NAME", "VELMAR_ETC"})
        p.env.unsetVariable(variable);
    // Everything the run installs or records lives under the temporary root.
    p.prefix = p.env.root() / "prefix";
    // The empty last component gives the path a trailing '/'.
    p.programs = p.prefix / "lib" / "velmar-tolvane" / "";
    p.recordings = p.env.root() / "recordings";
}

// Tears down in reverse: the window first, then the manager so its ports are released, then the
// service if it still runs, then its installation. Each part is checked first, so a run that
// failed midway, or already stopped the service, cleans up only what is left.
WholeGatewayRun::~WholeGatewayRun()
{
    Parts& p = *m_parts;
    p.window.reset();
    if (p.manager) {
        p.manager->shutdown();
        p.manager.reset();
    }
    if (p.serviceStarted && p.service.QueryState() != monitor::SERVICE_STOPPED)
        p.service.StopService();
    if (p.service.IsInstalled())
        p.service.Remove();
}

// An administrator's gateway installed on this computer has its unit in /etc, where the run would install its
// own. The run's /etc is a private overlay, so the unit (and systemd's link to it) leave the run's view only.
void WholeGatewayRun::hideTheComputersInstallation()
{
    // Scans /proc/self/mounts for /etc mounted as an overlay. The loop reads device, mount point
    // and type, then drops the rest of the line.
    std::ifstream mounts("/proc/self/mounts");
    bool privateEtc = false;
    for (std::string device, point, type, rest; mounts >> device >> point >> type && std::getline(mounts, rest);)
        privateEtc = privateEtc || (point == "/etc" && type == "overlay");
    // Without the private overlay nothing is deleted, so a real /etc is never touched.
    if (!privateEtc)
        return;
    const std::filesystem::path unit = monitor::serviceUnitPath();
    std::error_code ignored;
    if (std::filesystem::remove(unit, ignored))
        note("   the computer's own service unit is out of this run's view: " + unit.string());
    // Also drops the enable link; errors are ignored because the link may not exist.
    std::filesystem::remove(unit.parent_path() / "multi-user.target.wants" / unit.filename(), ignored);
}

// Channels are numbered from 1, so this yields vtgw01..vtgwNN.
std::vector<std::string> WholeGatewayRun::accountNames() const
{
    std::vector<std::string> names;
    for (int n = 1; n <= m_options.channels; ++n)
        names.push_back(gatewayAccountName(n));
    return names;
}

std::string WholeGatewayRun::ipcPrefix() const { return m_parts->env.ipcPrefix(); }

ProgramResult WholeGatewayRun::skypectl(int number, const std::vector<std::string>& args) const
{
    return m_parts->skypectl(number, args);
}

// Channel 2 goes to extension 201, and later channels follow round-robin. With 3 extensions:
// channel 2 → 0, 3 → 1, 4 → 2, and channel 1 → (−1+3)%3 = 2. The max keeps the modulus at least 1,
// and for numbers from 1 up the left side stays non-negative.
int WholeGatewayRun::extensionOfChannel(int number) const
{
    const int extensions = std::max(1, m_options.extensions);
    return (number - 2 + extensions) % extensions;
}

// at() throws std::out_of_range for an index beyond the extensions started.
testsupport::BaresipPeer& WholeGatewayRun::extension(int index) const
{
    return *m_parts->phones.at(static_cast<std::size_t>(index));
}

std::filesystem::path WholeGatewayRun::recordingsFolder() const { return m_parts->recordings; }

std::filesystem::path WholeGatewayRun::hostLog(int number) const { return m_parts->hostLog(number); }

double WholeGatewayRun::secondsSinceStart() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
}

// Builds lines such as "   ok   [  12.3 s] what" or "   FAIL [  12.3 s] what: why". `why` is
// appended only on failure and only when it is not empty. It returns `ok` so callers can chain
// steps with &&.
bool WholeGatewayRun::step(const std::string& what, bool ok, const std::string& why)
{
    char at[32];
    std::snprintf(at, sizeof at, "[%6.1f s] ", secondsSinceStart());
    const std::string line = (ok ? "   ok   " : "   FAIL ") + std::string(at) + what + (ok || why.empty() ? "" : ": " + why);
    if (!ok)
        m_failures.push_back(line);
    if (m_options.print)
        m_options.print(line);
    return ok;
}

// Computes `why` only on failure, so expensive texts such as whole log files are read only when
// needed.
bool WholeGatewayRun::step(const std::string& what, bool ok, const std::function<std::string()>& why)
{
    return step(what, ok, ok ? std::string() : why());
}

void WholeGatewayRun::note(const std::string& text)
{
    if (m_options.print)
        m_options.print(text);
}

// Only a failed start-up ends the run early. Every later stage is called first and combined with
// `&& ok` after, so one failure does not skip the next stage. closeWindow runs even if openWindow
// failed, and stopService always runs.
bool WholeGatewayRun::run()
{
    if (!startUp())
        return false;
    bool ok = threeCalls();
    ok = hostRestart() && ok;
    bool window = openWindow();
    window = closeWindow() && window;
    ok = window && ok;
    return stopService() && ok;
}

bool WholeGatewayRun::startUp()
{
    Parts& p = *m_parts;
    const int n = m_options.channels;
    // Also the channel the PBX sends unknown names to (fallbackUser below).
    const int last = n; // the channel the extension calls through

    note("== installing the gateway into " + p.prefix.string());
    // Lets the channel accounts, which are other users, reach the installed programs under the
    // root.
    std::filesystem::permissions(p.env.root(), std::filesystem::perms(0755));
    const ProgramResult install =
        runProgram(VT_CMAKE_COMMAND, {"--install", m_options.buildFolder, "--prefix", p.prefix.string()});
    // Succeeds only with exit code 0 and the host program present in the installed folder.
    if (!step("cmake --install", install.exitCode == 0 && std::filesystem::exists(p.programs / "VelmarTolvane"),
              install.out + install.err))
        return false;
    std::filesystem::create_directories(p.recordings);
    // World-writable with the sticky bit, because each channel account's skypectl writes its
    // recording here.
    std::filesystem::permissions(p.recordings, std::filesystem::perms(01777));

    const int extensions = std::max(1, m_options.extensions);
    note("== starting kamailio (PBX) and baresip (extension" +
         (extensions == 1 ? " 201" : "s 201.." + extensionNumber(extensions - 1)) + ")");
    testsupport::KamailioRegistrar::Options pbx;
    pbx.user = sipUserOf(1);
    pbx.password = kSipPassword;
    // Channel 1 is the PBX's main user, and channels 2..n and every extension are added as further
    // users with the same password.
    for (int c = 2; c <= n; ++c)
        pbx.moreUsers.emplace_back(sipUserOf(c), kSipPassword);
    for (int e = 0; e < extensions; ++e)
        pbx.moreUsers.emplace_back(extensionNumber(e), kSipPassword);
    pbx.relayCalls = true;
    // Pairs each channel's Skype user with the extension extensionOfChannel gives it.
    for (int c = 1; c <= n; ++c)
        pbx.aliases.emplace_back(skypeUserOf(c), extensionNumber(extensionOfChannel(c)));
    // A name the PBX does not know is a Skype user, reached through the last channel.
    pbx.fallbackUser = sipUserOf(last);
    p.pbx = std::make_unique<testsupport::KamailioRegistrar>(pbx);
    if (!step("kamailio listens on port " + std::to_string(p.pbx->Port()), p.pbx->Ok(), p.pbx->Log()))
        return false;
    for (int e = 0; e < extensions; ++e) {
        testsupport::BaresipPeer::Options phone;
        phone.user = extensionNumber(e);
        phone.password = kSipPassword;
        phone.registrarPort = p.pbx->Port();
        phone.toneHz = extensionToneHz(e);
        // The extension's tone plays for 900 s, long enough to outlast all three calls.
        phone.toneSeconds = 900;
        p.phones.push_back(std::make_unique<testsupport::BaresipPeer>(phone));
        testsupport::BaresipPeer& added = *p.phones.back();
        // Each extension must register before the next is started. Its log is read only on
        // failure.
        if (!step("extension " + phone.user + " registered", added.Ok() && added.WaitRegistered(30),
                  [&] { return added.Log(); }))
            return false;
    }
    // The reachability check of the Skype web site goes to a local port: nothing here reaches the internet.
    p.env.setVariable("VELMAR_SKYPE_CHECK_HOST", "127.0.0.1:" + std::to_string(p.pbx->Port()));

    note("== setting the gateway up as the window's commands do");
    // Written where the installed programs look for their registry, in this run's /etc.
    std::filesystem::create_directories("/etc/velmar");
    std::ofstream("/etc/velmar/registry.ini") << "[SOFTWARE\\Skype\\Phone]\nSkypePath=" << (p.programs / "Skype").string()
                                              << "\n";
    // The manager drives the installed programs through the service wrapper, clock, opener and
    // message boxes held in Parts.
    p.manager = std::make_unique<monitor::CTolvaneMgr>(monitor::ManagerServices{
        p.gatewayService, p.clock, p.opener, &p.boxes,
        monitor::channelProcessFactory({p.programs.string(), &p.opener})});
    monitor::CTolvaneMgr& manager = *p.manager;
    // No window is attached; the state messages go to `records` instead, which the stages read as
    // the window's queue.
    manager.attachWindow(nullptr, &p.records);
    if (!step("configuration loaded (made anew)", manager.init(false)))
        return false;
    // Reserves kRtpPorts + 1 ports; a result of 0 or less fails the step at 449.
    const int rtpFirst = testsupport::FreeRtpPorts(kRtpPorts + 1);
    CTolvaneCmnParams settings;
    settings.copyFrom(manager.settings());
    settings.accountPrefix = kPrefix;
    settings.accountPass = kAccountPassword;
    settings.localNetwork = "127.0.0.1";
    settings.rtpFirstPort = std::to_string(rtpFirst);
    settings.rtpLastPort = std::to_string(rtpFirst + kRtpPorts);
    settings.monitorPort = testsupport::FreeLocalPort();
    settings.servicePort = testsupport::FreeLocalPort();
    settings.masterPort = testsupport::FreeLocalPort();
    // No start-up delay, so the channels start as soon as the service's pass reaches them.
    settings.autoStartInitDelay = 0;
    settings.traceLog = "info warning error time";
    manager.changeSettings(settings);
    if (!step("gateway settings saved", rtpFirst > 0 && manager.saveConfiguration()))
        return false;
    // Applies the saved settings before provisioning.
    manager.restartServices();

    const std::string importFile = (p.env.root() / "provisioning.ini").string();
    vt_test::GatewayConfigWriter import;
    import.section("General").set("PBXAddress", "127.0.0.1").set("PBXPort", p.pbx->Port());
    for (int c = 1; c <= n; ++c) {
        char section[32];
        // Section numbers are zero-based: channel 1 is "Channel00".
        std::snprintf(section, sizeof section, "Channel%02d", c - 1);
        import.section(section)
            .set("AuthUser", sipUserOf(c))
            .set("AuthID", sipUserOf(c))
            .set("AuthPass", kSipPassword)
            .set("LocalPort", testsupport::FreeLocalPort());
    }
    import.write(importFile);
    int owner = 0; // stands for the window
    // The import must both succeed and leave an account for each channel, with the manager listing
    // exactly n channels.
    const bool imported = manager.importProvisioning(&owner, importFile);
    bool accountsMade = true;
    for (const std::string& name : accountNames())
        accountsMade = accountsMade && accountOf(name).has_value();
    // The name's tail is the account name minus its prefix; with 3 channels it reads "vtgw01..03".
    if (!step("provisioning import of " + std::to_string(n) + " channels made accounts " + kPrefix + "01.." +
                  gatewayAccountName(n).substr(std::string(kPrefix).size()),
              imported && accountsMade && static_cast<int>(manager.channels().size()) == n))
        return false;
    settings.copyFrom(manager.settings());
    // Copies the settings again so that the master change starts from what the import left.
    settings.masterChannel = 1;
    manager.changeSettings(settings);
    if (!step("channel 01 set as the master", manager.saveConfiguration()))
        return false;
    // As after the gateway dialog: the window's own master notifier follows the new master.
    manager.restartServices();
    bool usersSaved = true;
    for (int c = 1; c <= n; ++c)
        usersSaved = usersSaved && p.skypectl(c, {"login", skypeUserOf(c)}).exitCode == 0;
    if (!step("each account's Skype user saved in its shared.xml", usersSaved))
        return false;

    note("== installing and starting the service, as the window's start button does");
    hideTheComputersInstallation();
    const std::vector<std::string> commandLine{(p.programs / "VelmarTolvaneMon").string(), "service"};
    // If /proc/uptime can't be read, uptime stays 0 and the full 120 s delay is assumed.
    std::ifstream uptimeFile("/proc/uptime");
    double uptime = 0;
    uptimeFile >> uptime;
    if (uptime < 120)
        note("   the computer started " + std::to_string(static_cast<int>(uptime)) +
             " s ago: the service waits out the after-boot delay of 120 s before its first pass");
    if (!step("service installed", p.service.Install(&commandLine)))
        return false;
    const auto serviceStart = std::chrono::steady_clock::now();
    p.serviceStarted = p.service.Start();
    if (!step("service started (VelmarTolvaneMon service under the built-in supervisor)",
              p.serviceStarted && p.service.QueryState() == monitor::SERVICE_RUNNING))
        return false;
    // The delay left before the service's first pass: an uptime of 45.5 s gives 74 500 ms, added
    // to each channel's wait below.
    const auto bootDelay = std::chrono::milliseconds(uptime < 120 ? static_cast<long>((120 - uptime) * 1000) : 0);

    note("== start-up: every channel registered and its Skype user signed in");
    bool allReady = true;
    for (int c = 1; c <= n; ++c) {
        // Channels are waited for one after another, so a later channel's bound starts only after
        // the earlier ones are ready.
        const bool ready = waitUntil(
            [&] {
                for (const GATEMONMSG& record : p.recordsOf(c))
                    if (Parts::readyRecord(record))
                        return true;
                return false;
            },
            kStartUp + bootDelay);
        // On failure this shows the channel's host log. A failed channel does not stop the loop,
        // so every channel is reported.
        allReady = step("channel " + sipUserOf(c) + " reports SIP state 3 and code 7 on MonitorPort", ready,
                        testsupport::readLog(p.hostLog(c))) && allReady;
        const std::string line = "Skype user [" + skypeUserOf(c) + "] for channel [" + sipUserOf(c) + "] has logged in";
        // The service writes this line once the client is signed in; a short bound is enough once
        // the record has arrived.
        allReady = step("service log: " + line, waitUntil([&] { return p.serviceLogHas(line); }, 10s),
                        [&] { return testsupport::readLog(p.serviceLog()); }) && allReady;
    }
    if (!allReady)
        return false;
    // Measured from the service start, not from construction.
    m_startUpSeconds = secondsSince(serviceStart);
    return true;
}

bool WholeGatewayRun::threeCalls()
{
    Parts& p = *m_parts;
    const int n = m_options.channels;
    const int last = n;      // the channel the extension calls through
    const int second = 2;    // the channel a Skype user calls through

    const auto judge = [&](const std::string& who, const testsupport::HeardAudio& heard,
                           const testsupport::WavAudio& audio, int frequency) {
        note("   " + who + " heard " + testsupport::describe(heard));
        bool ok = step(who + " heard " + hz(frequency),
                       std::fabs(heard.frequencyHz - frequency) <= frequency * kFrequencyTolerance &&
                           heard.levelDbfs > kAudibleDbfs);
        if (m_options.countToneWindows) {
            const double share = toneWindowShare(audio.samples, audio.rate, frequency);
            char text[64];
            std::snprintf(text, sizeof text, "%.1f %%", share * 100);
            ok = step(who + "'s tone in " + text + " of the 20 ms windows of the talk", share >= kToneWindowShare) && ok;
        }
        return ok;
    };
    // Both sides of a call that has ended: the Skype party (`who`, recorded at `recording`) heard the
    // extension's tone, and 201 heard the party's tone of `partyHz`.
    const auto judgeBothSides = [&](const std::string& who, const std::string& recording, int partyHz) {
        // The Skype party's recording is checked for 201's 1000 Hz tone, and 201's received audio
        // for the party's tone.
        const auto partyAudio = testsupport::ReadWav(recording);
        const auto phoneAudio = p.phone().Received();
        const bool partyHeard =
            judge(who, testsupport::analyseHeard(partyAudio.samples, partyAudio.rate), partyAudio, extensionToneHz(0));
        const bool phoneHeard =
            judge("201", testsupport::analyseHeard(phoneAudio.samples, phoneAudio.rate), phoneAudio, partyHz);
        return partyHeard && phoneHeard;
    };
    const auto talk = [&] { std::this_thread::sleep_for(std::chrono::duration<double>(m_options.talkSeconds)); };
    // How many of 201's calls have reached `type` so far: each call waits for one more.
    const auto phoneEvents = [&](const std::string& type) {
        int count = 0;
        for (const auto& event : p.phone().Events())
            count += event.type == type ? 1 : 0;
        return count;
    };

    bool ok = true;
    {
        note("== a Skype user calls through channel " + sipUserOf(second));
        const std::string caller = "caller.one";
        const std::string recording = (p.recordings / (caller + ".wav")).string();
        const int closedBefore = phoneEvents("CALL_CLOSED");
        const int establishedBefore = phoneEvents("CALL_ESTABLISHED");
        // Plays a Skype user calling channel 2's user, playing the caller's tone and recording
        // what it hears. skypectl prints the call's id.
        const ProgramResult placed = p.skypectl(second, {"call-in", caller, "--play", "tone:" + std::to_string(kCallerHz),
                                                         "--record", recording});
        const std::string id = testsupport::trimmed(placed.out);
        bool call = step("Skype call from " + caller + " to " + skypeUserOf(second), placed.exitCode == 0, placed.err);
        call = call && step("201 answered", p.phone().WaitEvent("CALL_ESTABLISHED", kCallStepSeconds, establishedBefore + 1),
                            [&] { return p.phone().Log(); });
        // The Skype side must reach status 5 once the channel has bridged the call to 201.
        call = call && step("the channel answered the Skype call", p.skypeWait(second, id, 5));
        if (call)
            talk();
        // Hung up even when a step failed, so the next call starts with no call left open.
        p.skypectl(second, {"hangup", id});
        // The step is evaluated before `&& call`, so it is always reported.
        call = step("the Skype user hung up, 201 followed",
                    p.phone().WaitEvent("CALL_CLOSED", kCallStepSeconds, closedBefore + 1) &&
                        p.phone().WaitHeardWritten(kCallStepSeconds)) && call;
        // Audio is judged only if every earlier step passed, since a failed call leaves no usable
        // recordings.
        if (call)
            call = judgeBothSides("the Skype caller", recording, kCallerHz);
        ok = call && ok;
    }
    {
        note("== 201 calls a Skype user through channel " + sipUserOf(last));
        const std::string callee = "callee.two";
        const std::string recording = (p.recordings / (callee + ".wav")).string();
        // Marks the queue so that only this call's records are matched.
        const std::size_t fromRecord = p.records.messages().size();
        const int established = phoneEvents("CALL_ESTABLISHED");
        const int closedBefore = phoneEvents("CALL_CLOSED");
        // Sets up the callee ahead of time on the last channel's account: it answers after 1 s,
        // plays its tone and records.
        const ProgramResult peer = p.skypectl(last, {"peer", callee, "--answer", "after=1", "--play",
                                                     "tone:" + std::to_string(kCalleeHz), "--record", recording});
        bool call = step("Skype user " + callee + " answers after 1 s", peer.exitCode == 0, peer.err);
        // The PBX does not know the callee's name, so its fallback sends the call to the last
        // channel.
        const std::string uri = "sip:" + callee + "@127.0.0.1:" + std::to_string(p.pbx->Port());
        call = call && step("201 dialled " + uri, p.phone().Dial(uri));
        // Skipped once a step has failed, since skypeCallWith would poll for the full 30 s.
        const std::string id = call ? p.skypeCallWith(last, callee) : "";
        call = call && step("the channel placed the Skype call", !id.empty());
        call = call && step("the stand-in's user answered", p.skypeWait(last, id, 5));
        call = call && step("201's call answered",
                            p.phone().WaitEvent("CALL_ESTABLISHED", kCallStepSeconds, established + 1));
        // The channel's records since the mark must show calling, then talking.
        call = call && step("channel " + sipUserOf(last) + " reported 11 then 5",
                            waitUntil([&] { return p.recordsShow(last, fromRecord, {GMS_CALLING, GMS_TALKING}); }, kCallStep));
        if (call)
            talk();
        p.phone().Hangup();
        // Status 7 is waited for after 201's hang-up. 201's received audio must also be written
        // before judging.
        call = step("201 hung up, the Skype call followed",
                    p.phone().WaitEvent("CALL_CLOSED", kCallStepSeconds, closedBefore + 1) && p.skypeWait(last, id, 7) &&
                        p.phone().WaitHeardWritten(kCallStepSeconds)) && call;
        if (call)
            call = judgeBothSides("the Skype user", recording, kCalleeHz);
        ok = call && ok;
    }
    {
        note("== a Skype user calls the master's user " + skypeUserOf(1));
        const std::string caller = "caller.three";
        const std::string recording = (p.recordings / (caller + ".wav")).string();
        // The channels' states reach the master through the monitor programs' slave lists, sent every 200 ms:
        // a slave whose call has just ended is offered calls again only once a list says it is free.
        bool call = step("the master lists a free slave", waitUntil(
                             [&] {
                                 const std::vector<std::string> free = p.mastersFreeSlaves();
                                 for (int c = 2; c <= n; ++c)
                                     if (std::find(free.begin(), free.end(), skypeUserOf(c)) != free.end())
                                         return true;
                                 return false;
                             },
                             kCallStep),
                         [&] { return testsupport::readLog(p.hostLog(1)); });
        const std::size_t fromRecord = p.records.messages().size();
        // Sized n + 1 so it can be indexed by channel number; index 0 is unused.
        std::vector<std::size_t> fromMessage(n + 1);
        for (int c = 1; c <= n; ++c)
            fromMessage[c] = testsupport::logMessages(p.hostLog(c)).size();
        const int closedBefore = phoneEvents("CALL_CLOSED");
        const int establishedBefore = phoneEvents("CALL_ESTABLISHED");
        // Placed only if a free slave was found. Otherwise the result is default-built and the
        // next step is skipped.
        const ProgramResult placed = call ? p.skypectl(1, {"call-in", caller, "--play", "tone:" + std::to_string(kTransferredHz),
                                                           "--record", recording})
                                          : ProgramResult{};
        call = call && step("Skype call from " + caller + " to " + skypeUserOf(1), placed.exitCode == 0, placed.err);
        // What each channel logged since the call was placed, for a failure.
        const auto logsSinceTheCall = [&] {
            std::string text;
            for (int c = 1; c <= n; ++c)
                text += "\nchannel " + sipUserOf(c) + "'s log since the call:\n" + p.hostLogSince(c, fromMessage[c]);
            return text;
        };
        // Becomes the first of channels 2..n whose records show an incoming call and then talking,
        // both with the caller as peer. It stays 0 if none does in time.
        int taker = 0;
        call = call && step("a free channel reported 4 then 5 with the caller as peer", waitUntil(
                                [&] {
                                    for (int c = 2; c <= n && !taker; ++c)
                                        if (p.recordsShow(c, fromRecord, {GMS_INCOMING_CALL, GMS_TALKING}, caller))
                                            taker = c;
                                    return taker != 0;
                                },
                                kCallStep),
                            [&] { return "the records since the call:\n" + p.recordsText(fromRecord) + logsSinceTheCall(); });
        // "?" only appears when no taker was found, and then this step is skipped.
        const std::string masterLine = "Skype call transferred to " + (taker ? skypeUserOf(taker) : std::string("?")) +
                                       ", initial call closed";
        call = call && step("the master logged: " + masterLine,
                            testsupport::readLog(p.hostLog(1)).find(masterLine) != std::string::npos,
                            testsupport::readLog(p.hostLog(1)));
        const std::string id = call ? p.skypeCallWith(taker, caller) : "";
        call = call && step("201 answered the transferred call",
                            p.phone().WaitEvent("CALL_ESTABLISHED", kCallStepSeconds, establishedBefore + 1));
        if (call)
            talk();
        // Hung up only when the call was found on the taker's account; an empty id means there is
        // nothing to hang up.
        if (!id.empty())
            p.skypectl(taker, {"hangup", id});
        const bool closed = !id.empty() && p.phone().WaitEvent("CALL_CLOSED", kCallStepSeconds, closedBefore + 1);
        // The failure text tells apart a call that did not close from a recording that was not
        // written, and adds the taker's calls and 201's log.
        call = step("the caller hung up, 201 followed", closed && p.phone().WaitHeardWritten(kCallStepSeconds),
                    [&] {
                        return std::string(closed ? "201's recording was not written" : "201's call did not close") +
                               "; the call at " + gatewayAccountName(taker) + ": " + id + "\n" +
                               p.skypectl(taker, {"calls"}).out + p.phone().Log();
                    }) && call;
        if (call)
            call = judgeBothSides("the transferred caller", recording, kTransferredHz);
        ok = call && ok;
    }
    return ok;
}

bool WholeGatewayRun::hostRestart()
{
    Parts& p = *m_parts;
    const int last = m_options.channels;
    bool ok = true;
    {
        note("== kill -9 of channel " + sipUserOf(last) + "'s host");
        const auto account = accountOf(gatewayAccountName(last));
        // Finds live processes by the account's uid and program name; with no account both lists
        // stay empty and the first step fails.
        const auto hosts = account ? vt_test::liveProcessesOf(account->uid, "VelmarTolvane") : std::vector<pid_t>{};
        const auto clients = account ? vt_test::liveProcessesOf(account->uid, "Skype") : std::vector<pid_t>{};
        // Exactly one of each is required, so that the killed host and its replacement can be told
        // apart.
        bool restart = step("one host and one Skype client run as " + gatewayAccountName(last),
                            hosts.size() == 1 && clients.size() == 1);
        if (restart) {
            const std::size_t fromRecord = p.records.messages().size();
            const auto killed = std::chrono::steady_clock::now();
            // SIGKILL leaves the host no chance to exit cleanly; the service must notice on its
            // own.
            kill(hosts.front(), SIGKILL);
            std::vector<pid_t> newHosts;
            // A single host with a different pid must appear within one run-loop pass plus the
            // host's start-up time.
            restart = step("a new host runs as " + gatewayAccountName(last) + " within one pass", waitUntil(
                               [&] {
                                   newHosts = vt_test::liveProcessesOf(account->uid, "VelmarTolvane");
                                   return newHosts.size() == 1 && newHosts.front() != hosts.front();
                               },
                               kOnePass));
            char took[32];
            std::snprintf(took, sizeof took, "%.1f s", std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
            note(std::string("   the new host ran after ") + took);
            // Compares the pid lists, so the client must be the very same process, not a restarted
            // one.
            restart = step("its Skype client untouched", vt_test::liveProcessesOf(account->uid, "Skype") == clients) && restart;
            // A ready record after the mark only counts once a non-ready record has come before
            // it, so the old host's last state can't pass for the new host's.
            restart = step("registered again and reported 7", waitUntil(
                               [&] {
                                   // The new host's first records say it is starting; then it is ready.
                                   bool starting = false;
                                   for (const GATEMONMSG& record : p.recordsOf(last, fromRecord)) {
                                       if (!Parts::readyRecord(record))
                                           starting = true;
                                       else if (starting)
                                           return true;
                                   }
                                   return false;
                               },
                               kStartUp)) && restart;
            const std::string line = "Channel [" + sipUserOf(last) + "] is not running, starting";
            // Checked once without waiting, since the new host is already running by now.
            restart = step("service log: " + line, p.serviceLogHas(line)) && restart;
        }
        ok = restart && ok;
    }
    return ok;
}

bool WholeGatewayRun::openWindow()
{
    Parts& p = *m_parts;
    const int n = m_options.channels;
    note("== the monitor window beside the running service");
    // The window takes MonitorPort: this process's manager lets it go.
    p.manager->shutdown();
    p.manager.reset();
    const std::string listFile = windowListFile();
    // Old screenshots and lists are removed so that stale files from an earlier run can't pass the
    // checks.
    std::filesystem::remove(m_options.picture);
    std::filesystem::remove(listFile);
    testsupport::ChildProcess::Launch launch;
    const std::string program = (p.prefix / "bin" / "VelmarTolvaneMon").string();
    // Offscreen the window is the process started; under Xvfb it is a child of xvfb-run.
    if (m_options.offscreenWindow)
        launch.argv = {program};
    else
        launch.argv = {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", program};
    // The vtwindowshot plugin is loaded with the picture path; the list is then read from that
    // path plus ".txt".
    launch.environment = {{"QT_QPA_PLATFORM", m_options.offscreenWindow ? "offscreen" : "xcb"},
                          {"QT_PLUGIN_PATH", m_options.pluginFolder},
                          {"QT_QPA_GENERIC_PLUGINS", "vtwindowshot:" + m_options.picture}};
    launch.outputFile = windowOutputFile();
    // The window runs in its own process group and is given 5 s to stop when it is reset.
    launch.ownGroup = true;
    launch.stopGrace = 5s;
    p.window = std::make_unique<testsupport::ChildProcess>();
    bool window = step(m_options.offscreenWindow ? "window started offscreen" : "window started under Xvfb",
                       p.window->start(launch), [&] { return p.window->error(); });
    // Keeps the last list read, for the failure text and for printing on success.
    const auto shows = [&] {
        m_windowList = windowListNow();
        return readyRows(m_windowList) == n;
    };
    // The window logs on to every channel's account as it loads them.
    window = window && step("its list shows the " + std::to_string(n) + " channels registered and signed in",
                            waitUntil(shows, 60s + 2s * n),
                            [&] { return m_windowList + testsupport::readLog(launch.outputFile); });
    window = window && step("screenshot " + m_options.picture, std::filesystem::file_size(m_options.picture) > 0);
    if (window)
        note(m_windowList);
    return window;
}

bool WholeGatewayRun::closeWindow()
{
    Parts& p = *m_parts;
    const auto closing = std::chrono::steady_clock::now();
    // The close command is run as its own program, and the window must then exit with 0 within 30
    // s. -1 stands for no window.
    const ProgramResult close = runProgram((p.prefix / "bin" / "VelmarTolvaneMon").string(), {"close"});
    const int windowExit = p.window ? p.window->exitCodeWithin(30s) : -1;
    m_closeSeconds = secondsSince(closing);
    const bool window = step("window closed (VelmarTolvaneMon close)", close.exitCode == 0 && windowExit == 0,
                             "exit code " + std::to_string(windowExit) + "\n" + vt_test::readFileBytes(windowOutputFile()));
    // Resetting after the exit leaves nothing for the destructor to stop.
    p.window.reset();
    return window;
}

// -1 when no window runs.
pid_t WholeGatewayRun::windowPid() const { return m_parts->window ? m_parts->window->pid() : -1; }

std::string WholeGatewayRun::windowListFile() const { return m_options.picture + ".txt"; }

std::string WholeGatewayRun::windowOutputFile() const { return (m_parts->env.root() / "window.out").string(); }

// An empty text when the list file can't be read, so readyRows then counts 0.
std::string WholeGatewayRun::windowListNow() const
{
    std::ifstream list(windowListFile());
    std::stringstream text;
    text << list.rdbuf();
    return text.str();
}

// Counts the lines of the list that rowReady accepts.
int readyRows(const std::string& windowList)
{
    std::istringstream lines(windowList);
    std::string line;
    int ready = 0;
    while (std::getline(lines, line))
        ready += rowReady(line) ? 1 : 0;
    return ready;
}

// A row is ready when it has a tab-delimited "Registered" column and "Online - On Hook" anywhere
// in it.
bool rowReady(const std::string& row)
{
    return row.find("\tRegistered\t") != std::string::npos && row.find("Online - On Hook") != std::string::npos;
}

// Returns the first row whose first column is the channel's SIP user, with or without the master
// mark, or an empty text.
std::string windowRowOf(const std::string& windowList, int number)
{
    // The first column is the channel's SIP user, marked " *" for the master.
    const std::string user = sipUserOf(number);
    std::istringstream lines(windowList);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with(user + "\t") || line.starts_with(user + " *\t"))
            return line;
    return {};
}

bool WholeGatewayRun::stopService()
{
    Parts& p = *m_parts;
    const int n = m_options.channels;
    note("== stopping the service, as the window's stop button does");
    const auto stopping = std::chrono::steady_clock::now();
    // Read before stopping, so the service process's pid and start time are still known once it
    // has ended.
    const auto status = monitor::readSupervisorStatus();
    const bool stopped = p.service.StopService() && p.service.QueryState() == monitor::SERVICE_STOPPED;
    const double took = secondsSince(stopping);
    m_stopSeconds = took;
    char text[64];
    std::snprintf(text, sizeof text, "service STOPPED in %.1f s", took);
    // The stop must both succeed and take no more than kServiceStop.
    bool stop = step(text, stopped && took <= std::chrono::duration<double>(kServiceStop).count());
    // Each channel must have sent the PBX a REGISTER with expires=0 naming its own SIP user.
    const auto requests = p.pbx->Requests();
    for (int c = 1; c <= n; ++c) {
        bool unregistered = false;
        for (const std::string& request : requests)
            unregistered = unregistered || (request.starts_with("REGISTER expires=0 ") &&
                                            request.find("sip:" + sipUserOf(c) + "@") != std::string::npos);
        stop = step("kamailio saw REGISTER with Expires 0 from " + sipUserOf(c), unregistered) && stop;
    }
    // Counts every process still running as any channel account; any at all fails the step.
    std::size_t left = 0;
    for (const std::string& name : accountNames())
        if (const auto account = accountOf(name))
            left += vt_test::liveProcessesOf(account->uid).size();
    stop = step("no process of a channel account left", left == 0, std::to_string(left) + " left") && stop;
    // Fails when no supervisor status was read; otherwise processGone also treats a reused pid or
    // a zombie as ended.
    stop = step("the service's process ended", status && processGone(status->pid, status->startTime)) && stop;
    // Removal is the last step, so it is reported even when earlier stop checks failed.
    return step("service removed", p.service.Remove()) && stop;
}

} // namespace vt_gateway
