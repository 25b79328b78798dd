// Send timing: how evenly the engine's media timer sends each call's packets, against a reference
// sender that sleeps to absolute 20 ms deadlines (the relay of the call benchmark), at one call and
// at many, on an idle machine and with every core kept busy by other processes. Lateness is each
// packet's arrival (kernel timestamp) against its call's own 20 ms grid.
//
// Each case runs the engine and the reference in alternating rounds and keeps, for each, the round of
// median p99: on a virtual machine one window may fall where the load generator's reader is woken on
// the sender's core and preempts it at every packet, which adds the reader's run to each send of a tick.

#include "BenchTable.h"
#include "CallLoad.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 5;
// A p99 says something only over hundreds of packets; from the hundred of one call in 2 s it is
// one stray late packet, which either sender meets now and then on a virtual machine.
constexpr double kLeastPacketsPerRound = 600.0;
constexpr double kPacketsPerCallSecond = 50.0;

// The round's length: the asked window, or long enough for that many packets of the calls.
double RoundSeconds(double window, int calls)
{
    return std::max(window, kLeastPacketsPerRound / (kPacketsPerCallSecond * calls));
}

struct Rounds {
    bool ok = true;
    std::string failure;
    std::vector<bench::RunResult> ours;
    std::vector<bench::RunResult> reference;
};

Rounds MeasureRounds(const bench::MediaConfig& config, const bench::RunOptions& options)
{
    Rounds rounds;
    for (int round = 0; round < kRounds && rounds.ok; ++round) {
        for (const bool engine : {true, false}) {
            bench::RunResult result =
                bench::RunCalls(engine ? bench::Subject::Gateway : bench::Subject::Relay, config, options);
            if (!result.ok) {
                rounds.ok = false;
                rounds.failure += result.failure;
            }
            (engine ? rounds.ours : rounds.reference).push_back(std::move(result));
        }
    }
    return rounds;
}

// The round whose p99 is the median of the rounds'.
const bench::RunResult& MedianByP99(std::vector<bench::RunResult>& results)
{
    std::sort(results.begin(), results.end(),
              [](const bench::RunResult& a, const bench::RunResult& b) { return a.p99Ms < b.p99Ms; });
    return results[results.size() / 2];
}

// Packets lost and sent over every round, so that a loss outside the kept round still shows.
std::string LostOverRounds(const Rounds& rounds)
{
    std::int64_t ours = 0;
    std::int64_t reference = 0;
    std::int64_t packets = 0;
    for (const bench::RunResult& result : rounds.ours) {
        ours += result.lostToPbx;
        packets += result.packetsToPbx;
    }
    for (const bench::RunResult& result : rounds.reference)
        reference += result.lostToPbx;
    return "lost " + std::to_string(ours) + " / " + std::to_string(reference) + " of " + std::to_string(packets) +
           " packets over the rounds";
}

std::string RoundP99s(const std::vector<bench::RunResult>& results)
{
    std::string text;
    for (const bench::RunResult& result : results) {
        char figure[16];
        std::snprintf(figure, sizeof figure, "%s%.2f", text.empty() ? "" : " ", result.p99Ms);
        text += figure;
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int many = quick ? 40 : 100;
    const double window = quick ? 2.0 : 4.0;
    std::printf("Send timing of G.711 calls (20 ms packets): the engine's sender against a reference that\n"
                "sleeps to absolute deadlines. \"loaded\": one spinning process per core beside the run.\n"
                "Each case: engine and reference in %d alternating rounds of %.0f s (at one call %.0f s, for\n"
                "%.0f packets a round), each keeping its round of median p99; the p99 row's note gives every\n"
                "round's p99 (engine / reference).\n",
                kRounds, window, RoundSeconds(window, 1), kLeastPacketsPerRound);
    bench::PrintMachine();
    const bench::MediaConfig config{"G.711 (PCMU)", "PCMU", 0, 0};
    bench::Table table("Inter-packet lateness", "engine", "reference", "ms behind the call's 20 ms grid");
    for (const bool loaded : {false, true}) {
        for (const int calls : {1, many}) {
            bench::RunOptions options;
            options.calls = calls;
            options.windowSeconds = RoundSeconds(window, calls);
            options.loaded = loaded;
            Rounds rounds = MeasureRounds(config, options);
            const std::string what = std::to_string(calls) + (calls == 1 ? " call, " : " calls, ") + (loaded ? "loaded" : "idle");
            if (!rounds.ok) {
                table.Line(what, "FAILED: " + rounds.failure);
                continue;
            }
            const std::string spread = "rounds " + RoundP99s(rounds.ours) + " / " + RoundP99s(rounds.reference);
            const std::string lost = LostOverRounds(rounds);
            const bench::RunResult& ours = MedianByP99(rounds.ours);
            const bench::RunResult& reference = MedianByP99(rounds.reference);
            char share[96];
            std::snprintf(share, sizeof share, "%.0f%% / %.0f%% of packets > 2.5 ms late", ours.lateOverHalfTick * 100.0,
                          reference.lateOverHalfTick * 100.0);
            table.Row(what + ": p50", ours.p50Ms, reference.p50Ms, share);
            table.Row(what + ": p99", ours.p99Ms, reference.p99Ms, spread);
            table.Row(what + ": max", ours.maxMs, reference.maxMs, lost);
        }
    }
    table.Print();
    return 0;
}
