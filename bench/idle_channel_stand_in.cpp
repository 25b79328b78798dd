// An idle channel as the monitor sees it, run as the channel's account under the host's image name: it
// connects to the service's and the window's state listeners on 127.0.0.1 (again every 200 ms until each
// listens), names its channel to both, then sends each the record of a registered channel whose Skype
// user is online once a second, as an idle channel's heartbeat does. The heartbeats of the channels are
// spread over the second by channel number (10 ms apart), as those of hosts started seconds apart are,
// though the stand-ins start together. A listener that closes its connection gets no more; it ends when
// both have. No SIP, no Skype.
//
// usage: bench_idle_channel_stand_in SERVICE-PORT MONITOR-PORT CHANNEL

#include "LoopbackConnect.h"
#include "channel/state/GateMonMsg.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Again every 200 ms until the listener is up.
int ConnectWhenListening(int port)
{
    for (;;) {
        const int fd = bench::ConnectLoopback(port);
        if (fd >= 0)
            return fd;
        ::usleep(200000);
    }
}

bool Send(int fd, const GATEMONMSG& record)
{
    return ::send(fd, &record, sizeof record, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof record);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERVICE-PORT MONITOR-PORT CHANNEL\n", argv[0]);
        return 2;
    }
    GATEMONMSG hello{};
    hello.channel = static_cast<std::int16_t>(std::atoi(argv[3]));
    // Each listener gets the hello as soon as it is connected: a listener closes a connection whose first
    // record does not come within 500 ms, and the other listener may come up much later.
    int listeners[] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        listeners[i] = ConnectWhenListening(std::atoi(argv[1 + i]));
        if (!Send(listeners[i], hello))
            return 1;
    }
    GATEMONMSG idle = hello;
    idle.sipState = GMS_SIP_REGISTERED;
    idle.skypeState = GMS_LOGGED_IN | GMS_FLAG_ONLINE;
    idle.balance = 1234;
    std::snprintf(idle.skypeUser, sizeof idle.skypeUser, "chan.user%d", hello.channel);
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    next.tv_nsec += (hello.channel % 100) * 10'000'000L;
    if (next.tv_nsec >= 1'000'000'000L) {
        next.tv_sec += 1;
        next.tv_nsec -= 1'000'000'000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    for (;;) {
        bool sent = false;
        for (int& fd : listeners) {
            if (fd >= 0 && !Send(fd, idle)) {
                ::close(fd);
                fd = -1;
            }
            sent = sent || fd >= 0;
        }
        if (!sent)
            return 0;
        next.tv_sec += 1;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
    }
}
