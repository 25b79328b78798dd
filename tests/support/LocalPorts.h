#pragma once

#include <chrono>
#include <set>
#include <string>
#include <utility>

namespace testsupport {

// The band of ports that tests take their SIP and control ports from, below the kernel's ephemeral range.
constexpr int kFirstTestPort = 10000;
constexpr int kTestPortCount = 10000;

// A port on 127.0.0.1 that is free for UDP and TCP right now, and the `extra` ports after it (TLS listens
// on the next port). It is reserved for this process: no other test process gets it while this one runs.
int FreeLocalPort(int extra = 0);

// The first of `count` consecutive ports for the audio (RTP) of a test's calls, reserved in the same way
// in a band of their own, between the test ports and the kernel's ephemeral range. 0 when none is free.
int FreeRtpPorts(int count);

// Sockets of this process: ("udp" or "tcp", port) for every bound UDP socket and listening TCP socket.
std::set<std::pair<std::string, int>> OwnBoundPorts();

// The same for another process (a peer that the test started).
std::set<std::pair<std::string, int>> OwnBoundPortsOf(int pid);

// The local ports of this machine's established TCP connections to 127.0.0.1:`port` (the peer's own
// sockets on that port are its local ends, so only the connecting sides are listed).
std::set<int> ConnectionsTo(int port);

// Number of threads of this process.
int OwnThreadCount();

// The ids of this process's threads. A thread that has just been joined may still be listed: the kernel
// wakes the joiner as the thread lets go of its memory, and drops the thread's entry a moment later.
std::set<int> OwnThreadIds();

// The threads of this process that `before` did not list.
std::set<int> OwnThreadsNotIn(const std::set<int>& before);

// Whether none of `threads` is listed any more, waiting up to `within` for the kernel to drop threads
// that have ended.
bool OwnThreadsGone(const std::set<int>& threads, std::chrono::milliseconds within = std::chrono::seconds(2));

// Whether every thread of this process but the caller has ended, waiting as OwnThreadsGone does.
bool OnlyCallingThreadLeft(std::chrono::milliseconds within = std::chrono::seconds(2));

} // namespace testsupport
