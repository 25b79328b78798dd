/*
 * Runs the real channel program once per channel, each with its own folders inside one
 * TempGatewayEnv. Add does the whole setup for one channel: folders, environment variables,
 * registry file, `skypectl` login, SkypeStandIn, free ports, listeners, sealed credentials,
 * configuration file, and finally the child process. WaitReady then walks the channels in order
 * through Ready against one shared deadline, reading state records from each channel's service
 * listener. Every failure goes through Fail, which keeps the reason for Failure(). The destructor
 * signals all channels before waiting on any of them.
 */
#include "ChannelProcesses.h"

#include "channel/state/GateMonMsg.h"
#include "channel/config/PassEncoder.h"
#include "tests/support/GatewayConfigWriter.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/LogReader.h"
#include "tests/support/TempFolder.h"

#include <signal.h>

#include <cstdio>

namespace bench {

namespace {

using namespace std::chrono_literals;

// RTP ports each channel may use; an idle channel opens none of them.
constexpr int kRtpPorts = 40;

// Zero-pads channel numbers for folder and account names; 7 gives "07" and 12 gives "12".
std::string TwoDigits(int number)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", number);
    return text;
}

} // namespace

// `pbxPort_` and `password_` are kept for each later Add.
ChannelProcesses::ChannelProcesses(int pbxPort, std::string password)
    : env_("velmargw01"), pbxPort_(pbxPort), password_(std::move(password))
{
}

// All channels get SIGTERM first and are only then waited on, so they shut down in parallel
// instead of each one's wait of up to 20 s adding up. In each channel the process is reset before
// its Skype client.
ChannelProcesses::~ChannelProcesses()
{
    for (Channel& channel : channels_)
        if (channel.process && channel.process->running())
            channel.process->signal(SIGTERM);
    for (Channel& channel : channels_) {
        if (channel.process)
            channel.process->waitForExit(20s); // killed by its destructor when it hangs
        channel.process.reset();
        channel.skype.reset();
    }
}

// Stores the reason and returns false, so callers can end with `return Fail(...)`.
bool ChannelProcesses::Fail(const std::string& why)
{
    failure_ = why;
    return false;
}

// The channel's own log under its data folder, appended to failure messages.
std::string ChannelProcesses::LogOf(const Channel& channel) const
{
    return testsupport::readLog(channel.folder / "data" / "_VelmarTolvane" / "VelmarTolvane.log");
}

// The environment variables set here describe this channel only until the next Add overwrites
// them; the child process is made at the end of this same call, after they are set.
bool ChannelProcesses::Add(int number, const std::string& sipUser)
{
    Channel channel;
    channel.number = number;
    channel.folder = env_.root() / ("channel" + TwoDigits(number));
    const auto common = channel.folder / "common";
    const auto config = channel.folder / "config";
    const auto data = channel.folder / "data";
    // Each folder the channel or this code writes into is created first; existing ones are left as
    // they are.
    std::filesystem::create_directories(common / "_VelmarTolvane");
    std::filesystem::create_directories(data / "_VelmarTolvane");
    std::filesystem::create_directories(config / "velmar");
    // The account and folders of this channel, as the service gives each channel a local account.
    env_.setVariable("VELMAR_USER_NAME", "velmargw" + TwoDigits(number));
    env_.setVariable("VELMAR_COMMON_APPDATA", common.string());
    env_.setVariable("XDG_DATA_HOME", data.string());
    env_.setVariable("XDG_CONFIG_HOME", config.string());

    // The channel finds the client program through the account's registry file.
    vt_test::writeFileBytes((config / "velmar" / "registry.ini").string(),
                            "[SOFTWARE\\Skype\\Phone]\nSkypePath=" + skypeProgram() + "\n");
    const std::string skypeUser = "chan.user" + TwoDigits(number);
    // The Skype user is logged in with `skypectl` before the client object is started.
    const ProgramResult login = skypectl({"login", skypeUser});
    if (login.exitCode != 0)
        return Fail("skypectl login " + skypeUser + ": " + login.err);
    channel.skype = std::make_unique<SkypeStandIn>();
    if (!channel.skype->start())
        return Fail("the Skype stand-in of channel " + std::to_string(number) + " did not start");

    const int sipPort = testsupport::FreeLocalPort();
    // Asks for kRtpPorts + 1 consecutive ports because the range written below is inclusive: first
    // port 41000 gives 41000 to 41040.
    const int rtpFirst = testsupport::FreeRtpPorts(kRtpPorts + 1);
    const int masterPort = testsupport::FreeLocalPort();
    // A zero or negative port means none could be found.
    if (sipPort <= 0 || rtpFirst <= 0 || masterPort <= 0)
        return Fail("no free local ports");
    // The listeners exist before the configuration is written because their ports go into it.
    channel.service = std::make_unique<vt_test::GateMonListener>();
    channel.monitor = std::make_unique<vt_test::GateMonListener>();
    // The encoder works on the same common folder that the configuration file goes into; both the
    // SIP user and the password are sealed before writing.
    const CPassEncoder encoder((common / "_VelmarTolvane").string());
    std::string sealedId;
    std::string sealedPassword;
    if (!encoder.encode(sipUser, sealedId) || !encoder.encode(password_, sealedPassword))
        return Fail("cannot seal the SIP credentials");
    // Settings left out take their defaults, as in a gateway's own configuration: registration every
    // ten minutes, the default trace log.
    vt_test::GatewayConfigWriter writer;
    writer.general()
        .set("AccountPrefix", "VelmarGW")
        .set("PBXAddress", "127.0.0.1")
        .set("PBXPort", pbxPort_)
        .set("LocalNetwork", "127.0.0.1")
        .set("RTPFirstPort", rtpFirst)
        .set("RTPLastPort", rtpFirst + kRtpPorts)
        .set("MonitorPort", channel.monitor->port())
        .set("ServicePort", channel.service->port())
        .set("MasterPort", masterPort);
    writer.channel(0, number)
        .set("AuthUser", sipUser)
        .set("AuthID", sealedId)
        .set("AuthPass", sealedPassword)
        .set("LocalPort", sipPort);
    writer.write((common / "_VelmarTolvane" / "VelmarTolvane.ini").string());

    // The process starts only after its configuration file exists; the channel is kept only when
    // every step above succeeded.
    channel.process = std::make_unique<testsupport::ChildProcess>(std::string(VT_BIN_DIR) + "/VelmarTolvane",
                                                                  std::vector<std::string>{"run"});
    channels_.push_back(std::move(channel));
    return true;
}

// `connected`, `registered` and `loggedIn` stick once set, so a retry does not accept twice and an
// earlier record stays counted. Records are read in 200 ms steps until both states have been seen
// or `until` passes. The Skype state is masked with GMS_CODE_MASK before it is compared.
bool ChannelProcesses::Ready(Channel& channel, std::chrono::steady_clock::time_point until)
{
    using Clock = std::chrono::steady_clock;
    // Without its service a channel stops itself.
    if (!channel.connected)
        channel.connected = channel.service->accept(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    if (!channel.connected)
        return Fail("channel " + std::to_string(channel.number) + " did not connect to its service:\n" + LogOf(channel));
    while (!(channel.registered && channel.loggedIn) && Clock::now() < until) {
        const auto record = channel.service->next(200ms);
        if (!record)
            continue;
        channel.registered = channel.registered || record->sipState == GMS_SIP_REGISTERED;
        channel.loggedIn = channel.loggedIn || (record->skypeState & GMS_CODE_MASK) == GMS_LOGGED_IN;
    }
    if (!channel.registered)
        return Fail("channel " + std::to_string(channel.number) + " did not register on the PBX:\n" + LogOf(channel));
    if (!channel.loggedIn)
        return Fail("channel " + std::to_string(channel.number) + " did not accept its Skype user:\n" + LogOf(channel));
    return true;
}

// One deadline is shared by all channels, so each later channel has only the time the earlier ones
// left over. The channels are already running from Add, so they progress meanwhile. The walk stops
// at the first channel that is not ready.
bool ChannelProcesses::WaitReady(std::chrono::seconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (Channel& channel : channels_)
        if (!Ready(channel, until))
            return false;
    return true;
}

// Pids in the order the channels were added; every kept channel has a process, since Add stores a
// channel only after creating it.
std::vector<pid_t> ChannelProcesses::ChannelPids() const
{
    std::vector<pid_t> pids;
    for (const Channel& channel : channels_)
        pids.push_back(channel.process->pid());
    return pids;
}

} // namespace bench
