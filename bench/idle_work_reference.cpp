// The reference for an idle channel's cost: the least a process can do for the work an idle registered
// channel must do each second, in one thread with one wake-up a second. It holds a TCP connection to the
// PBX's port and looks at it once a second (the PBX probe's report), and sends one 94-byte state record a
// second to each of its two state listeners (the heartbeat). No SIP, no Skype, nothing else.
//
// Given RESIDENT-KB, it first grows to that resident size (page by page, as a program's libraries and heap
// are), so that it is as large as the channel process it stands beside: on some virtual machines a wake-up
// costs in proportion to the waking process's resident pages.
//
// usage: bench_idle_work_reference PBX-PORT SERVICE-PORT MONITOR-PORT [RESIDENT-KB]   (all on 127.0.0.1)

#include "LoopbackConnect.h"
#include "channel/state/GateMonMsg.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long ResidentKb()
{
    long long size = 0;
    long long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    const bool read = std::fscanf(statm, "%lld %lld", &size, &resident) == 2;
    std::fclose(statm);
    return read ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Touches fresh anonymous memory in small pages, which then stay resident, until the process's resident
// memory reaches `kb`.
bool GrowTo(long long kb)
{
    const long long more = kb - ResidentKb();
    if (more <= 0)
        return true;
    const std::size_t bytes = static_cast<std::size_t>(more) * 1024;
    void* region = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return false;
    ::madvise(region, bytes, MADV_NOHUGEPAGE);
    auto* page = static_cast<volatile char*>(region);
    for (std::size_t offset = 0; offset < bytes; offset += 4096)
        page[offset] = 1;
    return true;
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
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s PBX-PORT SERVICE-PORT MONITOR-PORT [RESIDENT-KB]\n", argv[0]);
        return 2;
    }
    if (argc == 5 && !GrowTo(std::atoll(argv[4]))) {
        std::perror("mmap");
        return 1;
    }
    const int pbx = bench::ConnectLoopback(std::atoi(argv[1]));
    const int listeners[] = {bench::ConnectLoopback(std::atoi(argv[2])), bench::ConnectLoopback(std::atoi(argv[3]))};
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
