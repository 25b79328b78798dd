// The whole channel process, as the gateway runs up to 99 of them side by side: the real channel
// program registered on kamailio with its Skype stand-in signed in. Idle (no call), one alone and 20
// together: CPU time, wake-ups (context switches of all threads) and resident memory per process,
// beside baresip registered on the same kamailio, and what 99 of them would cost a gateway, projected
// from the 20 measured together. During one call (PBX side to a baresip extension, Skype side to the
// stand-in): the channel's resident memory and cost beside the extension's.
// The Skype stand-in is our test client, not part of the gateway: it is left out of every figure.

#include "BenchTable.h"
#include "ChannelProcesses.h"
#include "IdleWorkReferences.h"
#include "ProcessUsage.h"

#include "channel/state/GateMonMsg.h"
#include "tests/support/BaresipPeer.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GateMonListener.h"
#include "tests/support/KamailioRegistrar.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "secret";
constexpr int kMostProcesses = 20;
// The most channel processes one gateway runs side by side.
constexpr int kGatewayChannels = 99;
// Time for start-up work (first registration, Skype sign-in) to end before a measurement. A
// registration over UDP is not over with its 200: the client transaction stays to absorb retransmitted
// responses for T4 (5 s), and the SIP stack's timer runs every 250 ms until it ends.
constexpr auto kSettle = 7s;
// Idle windows measured one after the other; the median counts.
constexpr int kIdleRounds = 3;

std::string ChannelSipUser(int number) { return std::to_string(2000 + number); }
std::string PhoneSipUser(int number) { return std::to_string(3000 + number); }

struct Outcome {
    std::optional<bench::Usage> usage;
    std::string failure;
};

Outcome IdleChannels(int count, int pbxPort, double seconds)
{
    bench::ChannelProcesses channels(pbxPort, kPassword);
    for (int number = 1; number <= count; ++number)
        if (!channels.Add(number, ChannelSipUser(number)))
            return {std::nullopt, channels.Failure()};
    if (!channels.WaitReady(std::chrono::seconds(60 + 3 * count)))
        return {std::nullopt, channels.Failure()};
    std::this_thread::sleep_for(kSettle);
    return {bench::MeasureProcessesMedian(channels.ChannelPids(), seconds, kIdleRounds), {}};
}

// As many processes doing only the per-second work an idle registered channel must do (see
// IdleWorkReferences.h); with `residentKb`, each first grown to that resident size.
Outcome IdleWorkReferences(int count, int pbxPort, double seconds, long long residentKb = 0)
{
    bench::IdleWorkReferences references;
    if (!references.Start(count, pbxPort, residentKb))
        return {std::nullopt, references.Failure()};
    std::this_thread::sleep_for(kSettle);
    return {bench::MeasureProcessesMedian(references.Pids(), seconds, kIdleRounds), {}};
}

Outcome IdleBaresips(int count, int pbxPort, double seconds)
{
    std::vector<std::unique_ptr<testsupport::BaresipPeer>> phones;
    std::vector<pid_t> pids;
    for (int number = 1; number <= count; ++number) {
        testsupport::BaresipPeer::Options options;
        options.user = PhoneSipUser(number);
        options.password = kPassword;
        options.registrarPort = pbxPort;
        phones.push_back(std::make_unique<testsupport::BaresipPeer>(options));
        if (!phones.back()->Ok() || !phones.back()->WaitRegistered(30))
            return {std::nullopt, "baresip " + options.user + " did not register:\n" + phones.back()->Log()};
        pids.push_back(phones.back()->Pid());
    }
    std::this_thread::sleep_for(kSettle);
    return {bench::MeasureProcessesMedian(pids, seconds, kIdleRounds), {}};
}

void PrintFailure(const std::string& what, const std::string& failure)
{
    std::printf("FAILED %s: %s\n", what.c_str(), failure.c_str());
}

void AddRows(bench::Table& table, const std::string& what, const bench::Usage& ours, const bench::Usage& theirs,
             const char* theirName = "baresip")
{
    if (!ours.running || !theirs.running) {
        table.Line(what, ours.running ? std::string("FAILED: a ") + theirName + " process ended during the measurement"
                                      : "FAILED: a channel process ended during the measurement");
        return;
    }
    bench::AddUsageRows(table, what, ours, theirs);
}

// A whole gateway of idle channels, from the per-process cost of those measured together (which
// includes what they cost each other), beside as many baresips.
void PrintGatewayProjection(const bench::Usage& ours, const bench::Usage& theirs)
{
    const double count = kGatewayChannels;
    bench::Table table("Projected for " + std::to_string(kGatewayChannels) + " idle processes, from the " +
                           std::to_string(kMostProcesses) + " measured together",
                       "channels", "baresips", "all together");
    table.Row("CPU, % of one core", ours.cpuSeconds * count * 100.0, theirs.cpuSeconds * count * 100.0);
    table.Row("wake-ups per second", ours.contextSwitches * count, theirs.contextSwitches * count);
    table.Print();
}

bool MeasureIdle(double seconds)
{
    testsupport::KamailioRegistrar::Options options;
    options.user = ChannelSipUser(1);
    options.password = kPassword;
    for (int number = 1; number <= kMostProcesses; ++number) {
        if (number > 1)
            options.moreUsers.emplace_back(ChannelSipUser(number), kPassword);
        options.moreUsers.emplace_back(PhoneSipUser(number), kPassword);
    }
    testsupport::KamailioRegistrar pbx(options);
    if (!pbx.Ok()) {
        PrintFailure("kamailio did not start", pbx.Log());
        return false;
    }
    bench::Table table("Idle registered processes (no call)", "channel", "baresip", "per process");
    bench::Table work("Idle registered channels beside the least their per-second work costs: a held TCP\n"
                      "connection to the PBX looked at once a second and a 94-byte record a second to each of two\n"
                      "state listeners, by one thread",
                      "channel", "reference", "per process");
    bench::Table sized("The same, beside that thread in a process grown to the channel's resident memory",
                       "channel", "reference", "per process");
    bool ok = true;
    std::optional<std::pair<bench::Usage, bench::Usage>> together;
    for (int count : {1, kMostProcesses}) {
        const std::string what = std::to_string(count) + (count == 1 ? " process" : " processes together");
        const Outcome ours = IdleChannels(count, pbx.Port(), seconds);
        if (!ours.usage) {
            PrintFailure(what + ", channels", ours.failure);
            ok = false;
            continue;
        }
        const Outcome theirs = IdleBaresips(count, pbx.Port(), seconds);
        if (!theirs.usage) {
            PrintFailure(what + ", baresip", theirs.failure);
            ok = false;
            continue;
        }
        AddRows(table, what, *ours.usage, *theirs.usage);
        const Outcome least = IdleWorkReferences(count, pbx.Port(), seconds);
        const Outcome asLarge = IdleWorkReferences(count, pbx.Port(), seconds, ours.usage->rssKb);
        for (const auto& [into, outcome] : {std::pair{&work, &least}, std::pair{&sized, &asLarge}}) {
            if (outcome->usage)
                AddRows(*into, what, *ours.usage, *outcome->usage, "reference");
            else {
                PrintFailure(what + ", idle work reference", outcome->failure);
                ok = false;
            }
        }
        if (count == kMostProcesses && ours.usage->running && theirs.usage->running)
            together.emplace(*ours.usage, *theirs.usage);
    }
    table.Print();
    work.Print();
    sized.Print();
    if (together)
        PrintGatewayProjection(together->first, together->second);
    return ok;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool MeasureCall(double seconds)
{
    testsupport::BridgeRig rig({});
    if (!rig.start()) {
        PrintFailure("call set-up", rig.failure());
        return false;
    }
    const std::size_t fromReport = rig.reportCount();
    const ProgramResult call = rig.skypectl({"call-in", "alice", "--play", "tone:600"});
    const std::string id = Trimmed(call.out);
    if (call.exitCode != 0 || id.empty()) {
        PrintFailure("Skype call", call.err);
        return false;
    }
    if (!rig.phone().WaitEstablished(30) || rig.waitForState(GMS_TALKING, 30s, fromReport) < 0) {
        PrintFailure("call", "the extension did not answer or the channel did not report talking:\n" + rig.channelLog());
        rig.skypectl({"hangup", id});
        return false;
    }
    std::this_thread::sleep_for(kSettle);
    const auto usage = bench::MeasureGroups({{rig.channelPid()}, {rig.phone().Pid()}}, seconds);
    rig.skypectl({"hangup", id});
    rig.phone().WaitClosed(30);

    bench::Table table("One established call, Skype stand-in to a baresip extension through the channel",
                       "channel", "baresip", "per process");
    AddRows(table, "in a call", usage[0], usage[1]);
    table.Print();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const double seconds = quick ? 4.0 : 10.0;
    std::printf("Channel processes: the channel program (\"VelmarTolvane run\") registered on kamailio with its\n"
                "Skype stand-in signed in and its service connected, against baresip registered on the same\n"
                "kamailio. The Skype stand-in is our test client, not part of the gateway: it is left out of\n"
                "every figure. Registration refresh every 10 minutes on both sides. Idle figures: the\n"
                "window of median CPU out of %d of %.0f s each.\n",
                kIdleRounds, seconds);
    bench::PrintMachine();
    const bool idle = MeasureIdle(seconds);
    const bool inCall = MeasureCall(seconds);
    return idle && inCall ? 0 : 1;
}
