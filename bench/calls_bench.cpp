// Calls per core: N simultaneous calls through the engine on 127.0.0.1 (RTP in, SRTP unprotect,
// decode, 8 -> 16 kHz, bridge write to a TCP client standing in for Skype, and back), against a
// minimal relay doing only the same socket work; and the largest N at which every call still sends
// a packet every 20 ms (99th-percentile lateness under 5 ms) with no lost frames.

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

// The largest N that meets the timing: doubling from `start` up to `limit`, then three bisection
// steps between the last N that met it and the first that did not.
int LargestTimelyN(const MediaConfig& config, int start, int limit, double windowSeconds, RunResult* best)
{
    auto meets = [&](int n) {
        RunOptions options;
        options.calls = n;
        options.windowSeconds = windowSeconds;
        const RunResult r = RunCalls(Subject::Gateway, config, options);
        std::printf("    %-22s N=%-5d %s\n", config.name.c_str(), n, Verdict(r).c_str());
        std::fflush(stdout);
        const bool good = r.MeetsTiming() && r.generatorLateMs <= 5.0;
        if (good)
            *best = r;
        return good;
    };
    int good = 0;
    int bad = 0;
    for (int n = start; n <= limit; n *= 2) {
        if (!meets(n)) {
            bad = n;
            break;
        }
        good = n;
    }
    for (int step = 0; bad != 0 && step < 3 && bad - good > 1; ++step) {
        const int n = (good + bad) / 2;
        if (meets(n))
            good = n;
        else
            bad = n;
    }
    return good;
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
                "datagrams and stream writes and nothing else. CPU is the process under test's own (all\n"
                "threads) over a %.0f s window; lateness is each packet's arrival (kernel timestamp) against\n"
                "its call's 20 ms grid.\n",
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
        const RunResult ours = RunCalls(Subject::Gateway, config, options);
        const RunResult relay = RunCalls(Subject::Relay, config, options);
        if (!ours.ok || !relay.ok) {
            cpu.Line(config.name, "FAILED: " + ours.failure + relay.failure);
            continue;
        }
        cpu.Row(config.name, ours.CpuPerCallSecond() * 1000.0, relay.CpuPerCallSecond() * 1000.0, Verdict(ours));
        perCore.Row(config.name, 1.0 / ours.CpuPerCallSecond(), 1.0 / relay.CpuPerCallSecond());
        memory.Row(config.name, static_cast<double>(ours.residentKb) / 1024.0, static_cast<double>(relay.residentKb) / 1024.0);
        switches.Row(config.name, static_cast<double>(ours.contextSwitches) / ours.callSeconds,
                      static_cast<double>(relay.contextSwitches) / relay.callSeconds);
    }
    cpu.Print();
    perCore.Print();
    switches.Print();
    memory.Print();

    std::printf("\nLargest N with p99 lateness < 5 ms and no lost frames (search, one window each):\n");
    bench::Table largest("Largest timely N", "engine", "relay", "calls; relay measured at the same N");
    // About a dozen descriptors per call in the engine's process (sockets, listeners, wake-ups).
    bench::RaiseFileLimit();
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const int limit = static_cast<int>(std::min<rlim_t>(quick ? 200 : 1600, (files.rlim_cur - 200) / 12));
    for (const MediaConfig& config : configs) {
        RunResult best;
        const int n = LargestTimelyN(config, quick ? 25 : 50, limit, quick ? 1.5 : 2.0, &best);
        RunOptions options;
        options.calls = std::max(n, 1);
        options.windowSeconds = quick ? 1.5 : 2.0;
        const RunResult relay = RunCalls(Subject::Relay, config, options);
        const std::string engine = n == 0 ? std::string("none met it") : "engine " + Verdict(best);
        largest.Line(config.name, std::to_string(n) + (n * 2 > limit ? " (search limit " + std::to_string(limit) + ")" : "") +
                                      "; " + engine + "; relay at N=" + std::to_string(options.calls) + ": " +
                                      Verdict(relay));
    }
    largest.Print();
    return 0;
}
