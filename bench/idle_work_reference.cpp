// The reference for an idle channel's cost: the least a process can do for the work an idle registered
// channel must do each second, in one thread with one wake-up a second. It holds a TCP connection to the
// PBX's port and looks at it once a second (the PBX probe's report), and sends one 94-byte state record a
// second to each of its two state listeners (the heartbeat). No SIP, no Skype, nothing else.
//
// usage: bench_idle_work_reference PBX-PORT SERVICE-PORT MONITOR-PORT   (all on 127.0.0.1)

#include "channel/state/GateMonMsg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

int ConnectLocal(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

long long NowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PBX-PORT SERVICE-PORT MONITOR-PORT\n", argv[0]);
        return 2;
    }
    const int pbx = ConnectLocal(std::atoi(argv[1]));
    const int listeners[] = {ConnectLocal(std::atoi(argv[2])), ConnectLocal(std::atoi(argv[3]))};
    if (pbx < 0 || listeners[0] < 0 || listeners[1] < 0) {
        std::perror("connect");
        return 1;
    }
    GATEMONMSG record{};
    long long next = NowMs() + 1000;
    for (;;) {
        pollfd watched{pbx, POLLIN, 0};
        const long long left = next - NowMs();
        const int ready = left > 0 ? ::poll(&watched, 1, static_cast<int>(left)) : 0;
        if (ready > 0)
            return 1; // the PBX closed the connection or sent something: not an idle line any more
        if (ready < 0)
            continue; // a signal: wait the rest
        next += 1000;
        for (const int fd : listeners)
            if (::send(fd, &record, sizeof record, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof record))
                return 1;
    }
}
