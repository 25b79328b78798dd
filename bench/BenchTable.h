#pragma once

// What every benchmark prints: a figure beside its reference, both measured in the same run, and
// their ratio; plus the timing and percentile helpers the programs share.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Monotonic time in nanoseconds.
std::int64_t NowNs();

// Process CPU time (user + system, every thread) in seconds.
double ProcessCpuSeconds();

// Context switches of the process so far (voluntary and involuntary, every thread): its wake-ups.
std::int64_t ProcessContextSwitches();

// Prints the machine's cores and load average: figures taken on a busy machine say so.
void PrintMachine();

// Resident memory of the process, in kB.
std::int64_t ProcessResidentKb();

// printf into a string (up to 511 characters), for a table's notes and lines.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...);

// The p-th percentile (0..100) of the values, nearest rank; 0 for none.
double Percentile(std::vector<double> values, double p);

// Runs `ours` and `reference` in alternating rounds, each round repeating its body until about
// `roundMs` passed, and keeps the fastest round of each: the fastest is the one least disturbed by
// the rest of the machine. Each body call does `opsPerCall` operations; the results are ns per op.
struct Timing {
    double oursNs = 0.0;
    double referenceNs = 0.0;
};
template <class Ours, class Reference>
Timing CompareNsPerOp(Ours&& ours, Reference&& reference, int opsPerCall, int rounds = 7, int roundMs = 60);

// A table of figures: each row names what was measured, our figure, the reference and the ratio
// ours / reference.
class Table {
public:
    Table(std::string title, std::string oursHeading, std::string referenceHeading, std::string unit);
    void Row(const std::string& what, double ours, double reference, const std::string& note = {});
    // A row that has no reference of its own (a count, a verdict).
    void Line(const std::string& what, const std::string& text);
    void Print() const;

private:
    std::string title;
    std::string oursHeading;
    std::string referenceHeading;
    std::string unit;
    std::vector<std::string> rows;
};

// Keeps the optimiser from dropping work whose result is otherwise unused.
inline void KeepAlive(const void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

template <class Body>
double TimeRoundNs(Body& body, int opsPerCall, int roundMs)
{
    const std::int64_t start = NowNs();
    const std::int64_t until = start + static_cast<std::int64_t>(roundMs) * 1000000;
    std::int64_t calls = 0;
    std::int64_t now = start;
    do {
        for (int i = 0; i < 16; ++i)
            body();
        calls += 16;
        now = NowNs();
    } while (now < until);
    return static_cast<double>(now - start) / static_cast<double>(calls * opsPerCall);
}

template <class Ours, class Reference>
Timing CompareNsPerOp(Ours&& ours, Reference&& reference, int opsPerCall, int rounds, int roundMs)
{
    Timing best{1e300, 1e300};
    // One round each first, not counted: caches, page faults and lazy set-up.
    TimeRoundNs(ours, opsPerCall, roundMs / 4 + 1);
    TimeRoundNs(reference, opsPerCall, roundMs / 4 + 1);
    for (int r = 0; r < rounds; ++r) {
        const double a = TimeRoundNs(ours, opsPerCall, roundMs);
        const double b = TimeRoundNs(reference, opsPerCall, roundMs);
        best.oursNs = a < best.oursNs ? a : best.oursNs;
        best.referenceNs = b < best.referenceNs ? b : best.referenceNs;
    }
    return best;
}

} // namespace bench
