#include "BridgeRig.h"

#include "GatewayConfigWriter.h"
#include "LocalPorts.h"
#include "LocalTcp.h"
#include "LogReader.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "WavFile.h"

#include "channel/state/GateMonMsg.h"
#include "channel/config/PassEncoder.h"
#include "skype/protocol/SkypeProtocol.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartDeadline = 60s;
constexpr const char* kAccepted = "Expected Skype user logged in";
constexpr int kRate = 8000;
constexpr double kDigitSeconds = 0.2;
// Each of a digit's two tones; together about as loud as the phone's tone.
constexpr double kDigitToneDbfs = -13.0;
constexpr double kToneDbfs = -10.0;
// Free RTP ports for the channel: the port the kernel gave and a few after it.
constexpr int kRtpPorts = 40;

} // namespace

// Samples, in order: tone for `digitAfterSeconds`, 0.2 s of the digit's row and column tones added
// together, then tone to `seconds`. For '5' at index 5, row 5/4 = 1 gives 770 Hz and column 5%4 =
// 1 gives 1336 Hz; with 30 s and 2.5 s this is 2.5 s, 0.2 s and 27.3 s.
std::vector<std::int16_t> phoneSound(double toneHz, char digit, double digitAfterSeconds, double seconds)
{
    static const char* const kKeys = "123A456B789C*0#D";
    static const double kRows[] = {697, 770, 852, 941};
    static const double kColumns[] = {1209, 1336, 1477, 1633};
    const char* key = std::strchr(kKeys, digit);
    // When strchr finds no key, index 13 picks the key '0'.
    const int index = key ? static_cast<int>(key - kKeys) : 13;
    std::vector<std::int16_t> sound = SineSamples(toneHz, kToneDbfs, digitAfterSeconds);
    const auto row = SineSamples(kRows[index / 4], kDigitToneDbfs, kDigitSeconds);
    const auto column = SineSamples(kColumns[index % 4], kDigitToneDbfs, kDigitSeconds);
    // The two tones are summed sample by sample over the shorter of the two.
    for (std::size_t i = 0; i < row.size() && i < column.size(); ++i)
        sound.push_back(static_cast<std::int16_t>(row[i] + column[i]));
    const auto rest = SineSamples(toneHz, kToneDbfs, seconds - digitAfterSeconds - kDigitSeconds);
    sound.insert(sound.end(), rest.begin(), rest.end());
    return sound;
}

std::string channelStateName(std::uint32_t code)
{
    static const char* const kNames[] = {"UNCHANGED",     "ATTACH_LOST",  "PENDING_AUTHORIZATION", "ON_HOOK",
                                         "INCOMING_CALL", "TALKING",      "ON_HOLD",               "LOGGED_IN",
                                         "INITIALIZING",  "TRANSFERRING", "TRANSFERRED",           "CALLING",
                                         "ATTACHING",     "ACCESS_DENIED", "NO_SKYPE_SUPPORT"};
    // Codes past the 15 names come out as a number, so code 20 gives "STATE_20".
    return code < std::size(kNames) ? kNames[code] : "STATE_" + std::to_string(code);
}

BridgeRig::BridgeRig(Options options)
    : options_(std::move(options)), account_("velmargw07"),
      monitor_(options_.monitor == Options::Monitor::NeverReads ? 1 : 0) // the kernel's smallest buffer
{
}

// The channel stops first; the readers then leave their loops within one 200 ms read timeout, so
// the joins return.
BridgeRig::~BridgeRig()
{
    stopChannel();
    stopReading_ = true;
    if (reader_.joinable())
        reader_.join();
    if (monitorReader_.joinable())
        monitorReader_.join();
    if (sippPbxTcp_ >= 0)
        close(sippPbxTcp_);
}

// Returns false so callers can write `return fail(...)` and leave failure() set.
bool BridgeRig::fail(const std::string& why)
{
    failure_ = why;
    return false;
}

std::string BridgeRig::file(const std::string& name) const { return (account_.root() / name).string(); }

std::filesystem::path BridgeRig::channelLogFile() const { return account_.channelDataFolder() / "VelmarTolvane.log"; }

std::string BridgeRig::channelLog() const { return readLog(channelLogFile()); }

std::string BridgeRig::skypeSocket() const
{
    return (account_.configHome() / "Skype" / skypeproto::kSocketName).string();
}

ProgramResult BridgeRig::skypectl(const std::vector<std::string>& args) const { return ::skypectl(args); }

// Each line of `skypectl calls` is id, peer, kind, status and digits; lines that do not parse into
// all five are skipped, and "-" stands for no digits.
std::vector<BridgeRig::SkypeCall> BridgeRig::skypeCalls() const
{
    std::vector<SkypeCall> calls;
    std::istringstream lines(::skypectl({"calls"}).out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        SkypeCall call;
        if (fields >> call.id >> call.peer >> call.kind >> call.status >> call.digits) {
            if (call.digits == "-")
                call.digits.clear();
            calls.push_back(call);
        }
    }
    return calls;
}

bool BridgeRig::startPbxAndPhone()
{
    KamailioRegistrar::Options pbx;
    pbx.user = options_.sipUser;
    pbx.password = options_.password;
    pbx.moreUsers = {{options_.extension, options_.password}};
    pbx.relayCalls = true;
    // The alias sends calls for the channel's Skype name to the extension; fallbackUser sends
    // names the PBX does not know to the channel.
    pbx.aliases = {{options_.skypeUser, options_.extension}};
    pbx.fallbackUser = options_.sipUser;
    pbx_ = std::make_unique<KamailioRegistrar>(pbx);
    if (!pbx_->Ok())
        return fail("kamailio did not start:\n" + pbx_->Log());

    // The sound file is written before the phone starts because the phone plays it on each call.
    const std::string sound = file("phone-sound.wav");
    if (!WriteWav(sound, WavAudio{kRate, phoneSound(options_.extensionToneHz, options_.extensionDigit,
                                                    options_.digitAfterSeconds, options_.toneSeconds)}))
        return fail("cannot write the phone's sound");
    BaresipPeer::Options phone;
    phone.user = options_.extension;
    phone.password = options_.password;
    phone.registrarPort = pbx_->Port();
    phone.toneFile = sound;
    phone.toneSeconds = options_.toneSeconds;
    phone_ = std::make_unique<BaresipPeer>(phone);
    if (!phone_->Ok() || !phone_->WaitRegistered(30))
        return fail("baresip did not register:\n" + phone_->Log());
    return true;
}

bool BridgeRig::start()
{
    account_.createGatewayFolders();
    sipPort_ = FreeLocalPort();
    // One more port than kRtpPorts, since RTPFirstPort and RTPLastPort below are both in the
    // channel's range.
    const int rtpFirst = FreeRtpPorts(kRtpPorts + 1);
    const int masterPort = FreeLocalPort();
    if (sipPort_ <= 0 || rtpFirst <= 0 || masterPort <= 0)
        return fail("no free local ports");

    if (options_.sippPbxScenario.empty()) {
        if (!startPbxAndPhone())
            return false;
    } else {
        // As many calls as any test makes: sipp counts each REGISTER and INVITE sequence as one.
        const int echoPort = options_.sippPbxEchoesAudio ? FreeRtpPorts(4) : 0;
        if (options_.sippPbxEchoesAudio && echoPort <= 0)
            return fail("no free RTP ports for the PBX");
        sippPbx_ = std::make_unique<SippPeer>(ScenarioFile(options_.sippPbxScenario), 100000,
                                              options_.sippPbxSubstitutions, "", "127.0.0.1",
                                              SippPeer::Transport::Udp, echoPort);
        if (!sippPbx_->Ok())
            return fail("sipp did not start as the PBX:\n" + sippPbx_->Output());
        // The channel's PBX checker wants the PBX to accept TCP on its port; sipp listens on UDP only.
        sippPbxTcp_ = ListenLocalTcp(sippPbx_->Port());
        if (sippPbxTcp_ < 0)
            return fail("cannot listen on the PBX's TCP port");
    }
    const int pbxPort = sippPbx_ ? sippPbx_->Port() : pbx_->Port();

    // The channel finds the client program through the account's registry file.
    std::filesystem::create_directories(account_.configHome() / "velmar");
    vt_test::writeFileBytes((account_.configHome() / "velmar" / "registry.ini").string(),
                            "[SOFTWARE\\Skype\\Phone]\nSkypePath=" + skypeProgram() + "\n");
    const ProgramResult login = ::skypectl({"login", options_.skypeUser});
    if (login.exitCode != 0)
        return fail("skypectl login: " + login.err);
    if (!skype_.start())
        return fail("the Skype stand-in did not start");

    const CPassEncoder encoder(account_.configFolder().string());
    std::string sealedId;
    std::string sealedPassword;
    // Both values are sealed with an encoder over the config folder; the channel reads them back
    // as AuthID and AuthPass.
    if (!encoder.encode(options_.sipUser, sealedId) || !encoder.encode(options_.password, sealedPassword))
        return fail("cannot seal the SIP credentials");
    vt_test::GatewayConfigWriter config;
    config.general()
        .set("AccountPrefix", "VelmarGW")
        .set("PBXAddress", options_.pbxHost)
        .set("PBXPort", pbxPort)
        .set("LocalNetwork", options_.localNetwork)
        .set("RTPFirstPort", rtpFirst)
        .set("RTPLastPort", rtpFirst + kRtpPorts)
        .set("MonitorPort", monitor_.port())
        .set("ServicePort", service_.port())
        .set("MasterPort", masterPort)
        .set("RegistrationTime", 1)
        .set("TraceLog", options_.traceLog);
    for (const auto& [key, value] : options_.moreGeneral)
        config.set(key, value);
    config.channel(0, 7)
        .set("AuthUser", options_.sipUser)
        .set("AuthID", sealedId)
        .set("AuthPass", sealedPassword)
        .set("LocalPort", sipPort_);
    config.write((account_.configFolder() / "VelmarTolvane.ini").string());

    // Reports from index 0 on count toward registration on the first launch.
    return launchChannel(0);
}

bool BridgeRig::launchChannel(std::size_t from)
{
    channel_ = std::make_unique<ChildProcess>(std::string(VT_BIN_DIR) + "/VelmarTolvane",
                                              std::vector<std::string>{"run"});
    // Without its service the channel stops itself: the service connection is read from the start.
    if (!service_.accept(kStartDeadline))
        return fail("the channel did not connect to its service:\n" + channelLog());
    if (options_.monitor != Options::Monitor::Unaccepted && !monitor_.accept(kStartDeadline))
        return fail("the channel did not connect to its monitor:\n" + channelLog());
    // Cleared here because a kill-and-restart set it to stop the previous readers.
    stopReading_ = false;
    reader_ = std::thread([this] { readReports(); });
    if (options_.monitor == Options::Monitor::Reads)
        monitorReader_ = std::thread([this] { readMonitor(); });
    // With awaitRegistration off only the Skype user's acceptance below is awaited; the test calls
    // waitForRegistration() itself later.
    if (options_.awaitRegistration && !waitForRegistration(kStartDeadline, from))
        return false;
    // By now the channel writes its own log (a new process makes it anew). The log tells the
    // acceptance however soon the channel's state moves on: a restarted channel may report a call's end
    // before its service reads the acceptance.
    if (!waitUntil([&] { return channelLog().find(kAccepted) != std::string::npos; }, kStartDeadline))
        return fail("the channel did not accept its Skype user:\n" + channelLog());
    return true;
}

bool BridgeRig::waitForRegistration(std::chrono::seconds deadline, std::size_t from)
{
    const bool registered = waitUntil(
        [this, from] {
            const auto all = reports();
            for (std::size_t i = from; i < all.size(); ++i)
                if (all[i].sipState == GMS_SIP_REGISTERED)
                    return true;
            return false;
        },
        deadline);
    if (!registered)
        return fail("the channel did not register on the PBX:\n" + channelLog() + "\n"
                    + (pbx_ ? pbx_->Log() : sippPbx_->Messages()));
    return true;
}

bool BridgeRig::killAndRestartChannel()
{
    if (channel_) {
        channel_->signal(SIGKILL);
        channel_->waitForExit(60s);
        channel_.reset();
    }
    // Readers stop before launchChannel() starts new threads into the same members; joining an old
    // thread still joinable would otherwise be lost on reassignment.
    stopReading_ = true;
    if (reader_.joinable())
        reader_.join();
    if (monitorReader_.joinable())
        monitorReader_.join();
    // Starting the registration wait at the current count ignores everything the killed channel
    // reported.
    return launchChannel(reportCount());
}

void BridgeRig::readReports()
{
    while (!stopReading_) {
        const auto record = service_.next(200ms);
        if (!record)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Heartbeats repeat the last record; only changes are kept.
        Report report{std::chrono::steady_clock::now(), record->sipState, record->skypeState & GMS_CODE_MASK,
                      gateMonText(record->peer)};
        // A record is kept only when its SIP state, code or peer differ from the last one kept:
        // ON_HOOK, ON_HOOK, TALKING keeps two entries.
        if (!reports_.empty() && reports_.back().sipState == report.sipState && reports_.back().code == report.code &&
            reports_.back().peer == report.peer)
            continue;
        reports_.push_back(report);
    }
}

void BridgeRig::readMonitor()
{
    while (!stopReading_) {
        // Between records, a new connection (the channel dropped the last one) takes the old one's place.
        if (!monitor_.next(200ms))
            monitor_.accept(200ms);
    }
}

// A copy is returned so callers can scan it without holding mutex_ while the reader appends.
std::vector<BridgeRig::Report> BridgeRig::reports()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::size_t BridgeRig::reportCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
}

// Returns the first matching index at or after `from`, so a state reached several times gives its
// earliest occurrence in that range; -1 after `deadline`.
int BridgeRig::waitForState(std::uint32_t code, std::chrono::seconds deadline, std::size_t from)
{
    int found = -1;
    waitUntil(
        [&] {
            const auto all = reports();
            for (std::size_t i = from; i < all.size(); ++i) {
                if (all[i].code == code) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        },
        deadline);
    return found;
}

// 0 when there is no channel; -1 when it had already stopped, did not exit within 60 s or did not
// exit normally; otherwise its exit code.
int BridgeRig::stopChannel()
{
    if (!channel_)
        return 0;
    int result = -1;
    if (channel_->running()) {
        channel_->signal(SIGTERM);
        const auto status = channel_->waitForExit(60s);
        if (status && WIFEXITED(*status))
            result = WEXITSTATUS(*status);
    }
    channel_.reset();
    return result;
}

} // namespace testsupport
