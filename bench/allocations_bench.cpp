// Heap allocations per packet in steady calls: the process under test counts every malloc, calloc,
// realloc and aligned allocation (operator new comes through malloc) while the calls run. The
// reference is the minimal relay of the call benchmark under the same counter. The per-packet paths
// are meant to allocate nothing.

#include "BenchTable.h"
#include "CallLoad.h"
#include "RawSrtp.h"
#include "engine/media/SRTPTransformer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// The C library's own allocator entry points, to which the replacements below forward after
// counting.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

// Relaxed ordering is enough, since only the running total is read and nothing else is ordered
// against it.
std::atomic<std::uint64_t> allocations{0};

void Count()
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// The counting allocator: this program's definitions take the place of the C library's for every
// library in the process.
extern "C" {

std::uint64_t VtBenchAllocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}

// Each entry point counts one allocation per call, whatever the size. This includes realloc of an
// existing block.
void* malloc(std::size_t size)
{
    Count();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    Count();
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

// aligned_alloc and posix_memalign both forward to the C library's memalign.
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    Count();
    void* p = __libc_memalign(alignment, size);
    // Returns ENOMEM instead of setting errno, as posix_memalign's contract requires, and leaves
    // *out untouched on failure.
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

// Frees are not counted: the figure is allocations made, not blocks live.
void free(void* p)
{
    __libc_free(p);
}

} // extern "C"

namespace {

// Allocations of `count` calls of `body`.
template <class Body>
double AllocationsPerCall(Body&& body, int count)
{
    // The counter is process-wide, so allocations made by any other thread meanwhile are included
    // in the average over count calls.
    const std::uint64_t before = VtBenchAllocationCount();
    for (int i = 0; i < count; ++i)
        body(i);
    return static_cast<double>(VtBenchAllocationCount() - before) / count;
}

// SRTP alone: how much of a call's allocations libsrtp makes by itself. Our transformers against
// libsrtp called directly on the same packets, in this process.
void SrtpAllocations(bench::Table& table)
{
    constexpr int kPackets = 2000;
    for (int suite : {1, 2}) {
        auto outbound = SRTPOutboundTransformer::Create(suite);
        bench::RawSrtp raw(suite, outbound->GetKey(), true);
        // rawSender, not raw, protects the packets for the unprotect tests. That way raw's first
        // protected packet in the measurement is its first ever, as it is for outbound.
        bench::RawSrtp rawSender(suite, outbound->GetKey(), true);
        std::vector<std::vector<unsigned char>> stream;
        unsigned char packet[2048];
        // Rebuilds a 172-byte plain RTP packet, 12 header bytes and 160 zero payload bytes, with
        // sequence number i. Each protect call starts from it again because protecting changes the
        // buffer in place.
        auto plain = [&](int i) {
            std::memset(packet, 0, sizeof packet);
            packet[0] = 0x80;
            packet[2] = static_cast<unsigned char>(i >> 8);
            packet[3] = static_cast<unsigned char>(i);
            return 12 + 160;
        };
        for (int i = 0; i < kPackets; ++i) {
            int length = plain(i);
            rawSender.Protect(packet, &length);
            stream.emplace_back(packet, packet + length);
        }
        const double oursProtect = AllocationsPerCall([&](int i) {
            int length = plain(i);
            outbound->Transform(packet, &length);
        }, kPackets);
        const double rawProtect = AllocationsPerCall([&](int i) {
            int length = plain(i);
            raw.Protect(packet, &length);
        }, kPackets);
        // The inbound transformer gets the outbound transformer's 30-byte key, the key that
        // rawSender protected the stream with.
        auto inbound = SRTPInboundTransformer::Create(suite, outbound->GetKey(), 30);
        bench::RawSrtp rawInbound(suite, outbound->GetKey(), false);
        const double oursUnprotect = AllocationsPerCall([&](int i) {
            // Each stored packet is copied back into the buffer because unprotecting works in
            // place.
            std::memcpy(packet, stream[static_cast<std::size_t>(i)].data(), stream[static_cast<std::size_t>(i)].size());
            int length = static_cast<int>(stream[static_cast<std::size_t>(i)].size());
            inbound->Transform(packet, &length);
        }, kPackets);
        const double rawUnprotect = AllocationsPerCall([&](int i) {
            std::memcpy(packet, stream[static_cast<std::size_t>(i)].data(), stream[static_cast<std::size_t>(i)].size());
            int length = static_cast<int>(stream[static_cast<std::size_t>(i)].size());
            rawInbound.Unprotect(packet, &length);
        }, kPackets);
        // Suite 1 is the 80-bit tag and suite 2 the 32-bit tag, matching RawSrtp's choice of
        // profile.
        const std::string name = suite == 1 ? "80-bit tag" : "32-bit tag";
        table.Row("protect, " + name, oursProtect, rawProtect);
        table.Row("unprotect, " + name, oursUnprotect, rawUnprotect);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // --quick is recognised only as the first argument.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int calls = 10;
    const double window = quick ? 2.0 : 4.0;
    std::printf("Heap allocations in steady calls (%d calls, %.0f s window after 1 s of warm-up), counted in the\n"
                "process under test; packets are those it received and sent within the window.\n",
                calls, window);
    bench::PrintMachine();
    const std::vector<bench::MediaConfig> configs = {
        {"G.711 (PCMU)", "PCMU", 0, 0},
        {"G.711 (PCMU) + SRTP", "PCMU", 0, 1},
        {"GSM", "GSM", 3, 0},
        {"GSM + SRTP", "GSM", 3, 1},
    };
    bench::Table table("Allocations per packet", "engine", "relay", "allocations per packet handled");
    for (const auto& config : configs) {
        bench::RunOptions options;
        options.calls = calls;
        options.windowSeconds = window;
        const auto ours = bench::RunCalls(bench::Subject::Gateway, config, options);
        const auto relay = bench::RunCalls(bench::Subject::Relay, config, options);
        // A run that failed, or that reports a negative allocation count, is shown as FAILED with
        // both failure texts joined.
        if (!ours.ok || !relay.ok || ours.allocations < 0 || relay.allocations < 0) {
            table.Line(config.name, "FAILED: " + ours.failure + relay.failure);
            continue;
        }
        // Packets handled are those sent to the PBX plus those received, counted as 50 per second
        // of each call. For example, a callSeconds of 40 adds 2000 received packets.
        auto packets = [](const bench::RunResult& r) { return static_cast<double>(r.packetsToPbx) + r.callSeconds * 50.0; };
        table.Row(config.name, static_cast<double>(ours.allocations) / packets(ours),
                  static_cast<double>(relay.allocations) / packets(relay),
                  std::to_string(ours.allocations) + " / " + std::to_string(relay.allocations) + " allocations in " +
                      std::to_string(static_cast<long long>(packets(ours))) + " / " +
                      std::to_string(static_cast<long long>(packets(relay))) + " packets");
    }
    table.Print();

    // Measured in this process, so the counter covers our transformers and libsrtp called
    // directly, with no relay or sockets involved.
    bench::Table srtp("SRTP alone", "ours", "libsrtp", "allocations per packet, in this process");
    SrtpAllocations(srtp);
    srtp.Print();
    return 0;
}
