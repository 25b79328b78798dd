// The reference of a call run: a minimal relay that does the gateway's socket work and nothing
// else. Per call: one UDP socket for RTP, and the two TCP connections of the Skype side. A received
// datagram becomes one 640-byte write to the player connection; a readable capture connection is
// read once; and one sender thread, sleeping to absolute 20 ms deadlines, sends each call a datagram
// of the size the gateway would send. No decoding, no SRTP, no resampling.

#include "CallChild.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

struct RelayCall {
    int udp = -1;
    int captureListen = -1;
    int playerListen = -1;
    int capture = -1;
    int player = -1;
    sockaddr_in pbx{};
};

int Listener(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        _exit(4);
    *port = ntohs(local.sin_port);
    return fd;
}

int Accept(int listener)
{
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        _exit(5);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void Receive(std::vector<RelayCall>& calls)
{
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i * 2;
        epoll_ctl(epoll, EPOLL_CTL_ADD, calls[i].udp, &event);
        event.data.u64 = i * 2 + 1;
        epoll_ctl(epoll, EPOLL_CTL_ADD, calls[i].capture, &event);
    }
    epoll_event events[64];
    unsigned char buffer[2048];
    unsigned char frame[640] = {};
    for (;;) {
        const int ready = epoll_wait(epoll, events, 64, -1);
        for (int e = 0; e < ready; ++e) {
            RelayCall& call = calls[events[e].data.u64 / 2];
            if (events[e].data.u64 % 2 == 1) {
                [[maybe_unused]] const ssize_t got = recv(call.capture, buffer, sizeof buffer, MSG_DONTWAIT);
                continue;
            }
            // As the engine does: at most five datagrams per wake-up.
            for (int d = 0; d < 5; ++d) {
                if (recv(call.udp, buffer, sizeof buffer, MSG_DONTWAIT) < 0)
                    break;
                [[maybe_unused]] const ssize_t sent = send(call.player, frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
    }
}

void Send(std::vector<RelayCall>& calls, int packetBytes)
{
    unsigned char packet[2048] = {0x80};
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (std::uint32_t n = 0;; ++n) {
        deadline.tv_nsec += 20000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_nsec -= 1000000000;
            ++deadline.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        const std::uint32_t timestamp = n * 160;
        packet[2] = static_cast<unsigned char>(n >> 8);
        packet[3] = static_cast<unsigned char>(n);
        for (int i = 0; i < 4; ++i)
            packet[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
        for (const RelayCall& call : calls)
            sendto(call.udp, packet, static_cast<std::size_t>(packetBytes), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&call.pbx), sizeof call.pbx);
    }
}

} // namespace

void RunRelayChild(const ChildSetup& setup)
{
    std::vector<RelayCall> calls(setup.pbxPorts.size());
    std::vector<CallEnds> ends(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        RelayCall& call = calls[i];
        call.udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        if (bind(call.udp, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(call.udp, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            _exit(4);
        ends[i].rtpPort = ntohs(local.sin_port);
        call.captureListen = Listener(&ends[i].capturePort);
        call.playerListen = Listener(&ends[i].playerPort);
        call.pbx.sin_family = AF_INET;
        call.pbx.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        call.pbx.sin_port = htons(static_cast<std::uint16_t>(setup.pbxPorts[i]));
    }
    const int packetBytes = 12 + PayloadBytes(setup.config) + TagBytes(setup.config);
    ServeRun(setup.controlFd, ends, [&] {
        for (RelayCall& call : calls) {
            call.capture = Accept(call.captureListen);
            call.player = Accept(call.playerListen);
        }
        std::thread(Receive, std::ref(calls)).detach();
        std::thread(Send, std::ref(calls), packetBytes).detach();
        return true;
    });
}

} // namespace bench
