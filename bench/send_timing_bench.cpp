// Send timing: how evenly the engine's media timer sends each call's packets, against a reference
// sender that sleeps to absolute 20 ms deadlines (the relay of the call benchmark), at one call and
// at many, on an idle machine and with every core kept busy by other processes. Lateness is each
// packet's arrival (kernel timestamp) against its call's own 20 ms grid.

#include "BenchTable.h"
#include "CallLoad.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int many = quick ? 40 : 100;
    const double window = quick ? 2.0 : 4.0;
    std::printf("Send timing of G.711 calls (20 ms packets): the engine's sender against a reference that\n"
                "sleeps to absolute deadlines. \"loaded\": one spinning process per core beside the run.\n");
    bench::PrintMachine();
    const bench::MediaConfig config{"G.711 (PCMU)", "PCMU", 0, 0};
    bench::Table table("Inter-packet lateness", "engine", "reference", "ms behind the call's 20 ms grid");
    for (const bool loaded : {false, true}) {
        for (const int calls : {1, many}) {
            bench::RunOptions options;
            options.calls = calls;
            options.windowSeconds = window;
            options.loaded = loaded;
            const auto ours = bench::RunCalls(bench::Subject::Gateway, config, options);
            const auto reference = bench::RunCalls(bench::Subject::Relay, config, options);
            const std::string what = std::to_string(calls) + (calls == 1 ? " call, " : " calls, ") + (loaded ? "loaded" : "idle");
            if (!ours.ok || !reference.ok) {
                table.Line(what, "FAILED: " + ours.failure + reference.failure);
                continue;
            }
            const std::string lost = "lost " + std::to_string(ours.lostToPbx) + " / " + std::to_string(reference.lostToPbx) +
                                     " of " + std::to_string(ours.packetsToPbx) + " packets";
            char share[96];
            std::snprintf(share, sizeof share, "%.0f%% / %.0f%% of packets > 2.5 ms late", ours.lateOverHalfTick * 100.0,
                          reference.lateOverHalfTick * 100.0);
            table.Row(what + ": p50", ours.p50Ms, reference.p50Ms, share);
            table.Row(what + ": p99", ours.p99Ms, reference.p99Ms);
            table.Row(what + ": max", ours.maxMs, reference.maxMs, lost);
        }
    }
    table.Print();
    return 0;
}
