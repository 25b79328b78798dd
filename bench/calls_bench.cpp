// Calls per core: N simultaneous calls through the engine on 127.0.0.1 (RTP in, SRTP unprotect,
// decode, 8 -> 16 kHz, bridge write to a TCP client standing in for Skype, and back), against a
// minimal relay doing the same socket, codec and SRTP work with the libraries called directly; and
// the largest N (up to 200) at which every call still sends a packet every 20 ms (99th-percentile
// lateness under 5 ms) with no lost frames, for each of the four kinds of call.

#include "BenchTable.h"
#include "CallLoad.h"

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::MediaConfig;
using bench::RunCalls;
using bench::RunOptions;
using bench::RunResult;
using bench::Subject;

// The search's top: the most calls one gateway process is meant to carry.
constexpr int kSearchTop = 200;

std::string Verdict(const RunResult& r)
{
    if (!r.ok)
        return "FAILED: " + r.failure;
    char text[256];
    std::snprintf(text, sizeof text, "p99 %.2f ms, max %.2f ms, lost %lld to PBX / %lld to Skype%s", r.p99Ms, r.maxMs,
                  static_cast<long long>(r.lostToPbx), static_cast<long long>(r.lostToSkype),
                  r.generatorLateMs > 5.0 ? " (load generator fell behind)" : "");
    return text;
}

// Whether N calls meet the timing: two windows that pass decide it, and two that fail, so that one
// window disturbed by the rest of the machine does not. A window in which the load generator itself
// fell behind says nothing about the engine and is run again, at most kMaxUnsure times; after
// that N counts as not met. `best` gets the last passing run.
bool MeetsTimingAt(const MediaConfig& config, int n, double windowSeconds, RunResult* best)
{
    constexpr int kMaxUnsure = 3;
    int passed = 0;
    int failed = 0;
    int unsure = 0;
    while (passed < 2 && failed < 2 && unsure < kMaxUnsure) {
        RunOptions options;
        options.calls = n;
        options.windowSeconds = windowSeconds;
        const RunResult r = RunCalls(Subject::Gateway, config, options);
        const bool generatorBehind = r.generatorLateMs > 5.0;
        const bool good = r.MeetsTiming() && !generatorBehind;
        std::printf("    %-22s N=%-5d window %d: %s%s\n", config.name.c_str(), n, passed + failed + unsure + 1,
                    good ? "pass, " : generatorBehind ? "not counted, " : "FAIL, ", Verdict(r).c_str());
        std::fflush(stdout);
        if (good) {
            ++passed;
            *best = r;
        } else if (generatorBehind) {
            ++unsure;
        } else {
            ++failed;
        }
    }
    return passed == 2;
}

// The largest N that meets the timing: doubling from `start` up to `limit` (and `limit` itself
// when the doubling passes it), then three bisection steps between the last N that met it and
// the first that did not.
int LargestTimelyN(const MediaConfig& config, int start, int limit, double windowSeconds, RunResult* best)
{
    int good = 0;
    int bad = 0;
    for (int n = std::min(start, limit); n <= limit; n = n == limit ? limit + 1 : std::min(n * 2, limit)) {
        if (!MeetsTimingAt(config, n, windowSeconds, best)) {
            bad = n;
            break;
        }
        good = n;
    }
    for (int step = 0; bad != 0 && step < 3 && bad - good > 1; ++step) {
        const int n = (good + bad) / 2;
        if (MeetsTimingAt(config, n, windowSeconds, best))
            good = n;
        else
            bad = n;
    }
    return good;
}

// CPU of the engine and of the relay in alternating rounds, keeping each one's least CPU per
// call-second: as in the other benchmarks, the cheapest round is the one least disturbed by the
// rest of the machine, and alternating gives both the same chances. A single window of each
// swung the ratio by a third from run to run on a virtual machine.
struct CpuRounds {
    bool ok = false;
    std::string failure;
    RunResult ours;
    RunResult relay;
    std::string roundRatios; // each round's own ratio, for the reader to see the spread
};

CpuRounds MeasureCpuRounds(const MediaConfig& config, const RunOptions& options)
{
    constexpr int kRounds = 5;
    CpuRounds rounds;
    rounds.roundRatios = "rounds";
    for (int round = 0; round < kRounds; ++round) {
        const RunResult ours = RunCalls(Subject::Gateway, config, options);
        const RunResult relay = RunCalls(Subject::Relay, config, options);
        if (!ours.ok || !relay.ok) {
            rounds.ok = false;
            rounds.failure = ours.failure + relay.failure;
            return rounds;
        }
        if (!rounds.ok || ours.CpuPerCallSecond() < rounds.ours.CpuPerCallSecond())
            rounds.ours = ours;
        if (!rounds.ok || relay.CpuPerCallSecond() < rounds.relay.CpuPerCallSecond())
            rounds.relay = relay;
        rounds.ok = true;
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, " %.2f", ours.CpuPerCallSecond() / relay.CpuPerCallSecond());
        rounds.roundRatios += ratio;
    }
    return rounds;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::vector<MediaConfig> configs = {
        {"G.711 (PCMU)", "PCMU", 0, 0},
        {"G.711 (PCMU) + SRTP", "PCMU", 0, 1},
        {"GSM", "GSM", 3, 0},
        {"GSM + SRTP", "GSM", 3, 1},
    };
    const int cpuCalls = quick ? 20 : 100;
    const double window = quick ? 2.0 : 4.0;

    std::printf("Calls through the engine: each call takes RTP from a PBX peer every 20 ms and sends its\n"
                "audio to a TCP client standing in for Skype, which sends 20 ms of 16 kHz audio back every\n"
                "20 ms; the engine sends RTP to the PBX peer. The reference is a minimal relay doing the same\n"
                "datagrams, stream writes, codec and SRTP work (spandsp or libgsm, and libsrtp, called\n"
                "directly) and nothing else. CPU is the process under test's own (all threads) over a\n"
                "%.0f s window: engine and relay in five alternating rounds, each keeping its cheapest (the\n"
                "least disturbed); the note gives each round's ratio. Lateness is each packet's arrival\n"
                "(kernel timestamp) against its call's 20 ms grid.\n",
                window);
    bench::PrintMachine();

    bench::Table cpu("Engine CPU at " + std::to_string(cpuCalls) + " calls", "engine", "relay",
                     "CPU ms per call-second");
    bench::Table switches("Context switches of the process under test", "engine", "relay", "per call-second");
    bench::Table memory("Resident memory of the process under test at " + std::to_string(cpuCalls) + " calls", "engine",
                        "relay", "MB");
    bench::Table perCore("Calls per core (1 / CPU seconds per call-second)", "engine", "relay", "calls");
    for (const MediaConfig& config : configs) {
        RunOptions options;
        options.calls = cpuCalls;
        options.windowSeconds = window;
        const CpuRounds rounds = MeasureCpuRounds(config, options);
        if (!rounds.ok) {
            cpu.Line(config.name, "FAILED: " + rounds.failure);
            continue;
        }
        const RunResult& ours = rounds.ours;
        const RunResult& relay = rounds.relay;
        cpu.Row(config.name, ours.CpuPerCallSecond() * 1000.0, relay.CpuPerCallSecond() * 1000.0,
                rounds.roundRatios + "; " + Verdict(ours));
        perCore.Row(config.name, 1.0 / ours.CpuPerCallSecond(), 1.0 / relay.CpuPerCallSecond());
        memory.Row(config.name, static_cast<double>(ours.residentKb) / 1024.0, static_cast<double>(relay.residentKb) / 1024.0);
        switches.Row(config.name, static_cast<double>(ours.contextSwitches) / ours.callSeconds,
                      static_cast<double>(relay.contextSwitches) / relay.callSeconds);
    }
    cpu.Print();
    perCore.Print();
    switches.Print();
    memory.Print();

    std::printf("\nLargest N with p99 lateness < 5 ms and no lost frames (search up to %d; an N passes when two\n"
                "of its windows do before two fail; a window in which the load generator fell behind is not\n"
                "counted):\n", kSearchTop);
    bench::Table largest("Largest timely N", "engine", "relay", "calls; relay measured at the same N");
    // About a dozen descriptors per call in the engine's process (sockets, listeners, wake-ups).
    bench::RaiseFileLimit();
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const int limit = static_cast<int>(std::min<rlim_t>(kSearchTop, (files.rlim_cur - 200) / 12));
    for (const MediaConfig& config : configs) {
        RunResult best;
        const int n = LargestTimelyN(config, quick ? 25 : 50, limit, quick ? 1.5 : 2.0, &best);
        RunOptions options;
        options.calls = std::max(n, 1);
        options.windowSeconds = quick ? 1.5 : 2.0;
        const RunResult relay = RunCalls(Subject::Relay, config, options);
        const std::string engine = n == 0 ? std::string("none met it") : "engine " + Verdict(best);
        largest.Line(config.name, std::to_string(n) + (n == limit ? " (the search's top)" : "") +
                                      "; " + engine + "; relay at N=" + std::to_string(options.calls) + ": " +
                                      Verdict(relay));
    }
    largest.Print();
    return 0;
}
