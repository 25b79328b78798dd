#pragma once

// N calls at the media level, each with its PBX side (RTP on 127.0.0.1, every 20 ms) and its Skype
// side (a TCP client that sends 20 ms of 16 kHz audio every 20 ms and reads what comes back), run
// against a process under test: the gateway's engine with its audio bridges, or a minimal relay
// that does only the same socket, codec and SRTP work. The process under test is a child, so that its CPU time is
// its own; the load and the measurements live in the parent. Arrival times are the kernel's receive
// timestamps, so a busy load generator does not blur the sender's timing.

#include <cstdint>
#include <string>

namespace bench {

struct MediaConfig {
    std::string name;
    const char* codec = "PCMU"; // "PCMU" or "GSM"
    int payloadType = 0;
    int suite = 0; // 0: plain RTP; 1 or 2: SRTP with that suite in both directions
};

enum class Subject {
    Gateway, // the engine: RTP in, SRTP, decode, 8 -> 16 kHz, bridge write; and back
    Relay,   // a minimal relay: the same datagrams, stream writes, codec and SRTP work, nothing else
};

struct RunOptions {
    int calls = 1;
    double warmupSeconds = 1.0;
    double windowSeconds = 3.0;
    // Processes spinning on every core beside the run, at the same priority.
    bool loaded = false;
};

struct RunResult {
    bool ok = false;         // the run was set up and measured
    std::string failure;     // why not
    double cpuSeconds = 0.0; // of the process under test, within the window
    double callSeconds = 0.0;
    std::int64_t contextSwitches = 0; // of the process under test, within the window
    std::int64_t residentKb = 0;      // of the process under test, at the window's close
    // Lateness of the packets the subject sent, against each call's own 20 ms grid, in ms.
    double p50Ms = 0.0;
    double p99Ms = 0.0;
    double maxMs = 0.0;
    double lateOverHalfTick = 0.0; // share of packets more than 2.5 ms late (half the engine's 5 ms tick)
    std::int64_t packetsToPbx = 0;
    std::int64_t lostToPbx = 0;   // sequence gaps and skipped 20 ms slots within the window
    std::int64_t lostToSkype = 0; // packets sent to the subject whose frame never reached the client
    std::int64_t allocations = -1; // heap allocations of the process under test in the window; -1: not counted
    double generatorLateMs = 0.0; // p99 of the load generator's own lateness: large means it could not keep up

    double CpuPerCallSecond() const { return callSeconds > 0 ? cpuSeconds / callSeconds : 0.0; }
    bool MeetsTiming() const { return ok && p99Ms < 5.0 && lostToPbx == 0 && lostToSkype == 0; }
};

// A program that counts its heap allocations defines this; the process under test of a run then
// reports how many it made within the window.
extern "C" std::uint64_t VtBenchAllocationCount() __attribute__((weak));

RunResult RunCalls(Subject subject, const MediaConfig& config, const RunOptions& options);

// Raises the open-file limit to the hard limit; a run of N calls needs about 12 x N descriptors.
void RaiseFileLimit();

} // namespace bench
