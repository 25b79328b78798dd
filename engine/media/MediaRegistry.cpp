#include "engine/media/MediaRegistry.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The wake-up descriptor's token; socket tokens always carry a generation above 0 in the high word.
constexpr std::uint64_t kWakeToken = 0;
constexpr int kEventsPerWait = 64;

std::uint64_t MakeToken(int socket, std::uint32_t generation)
{
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(socket);
}

} // namespace

MediaRegistry::MediaRegistry()
{
    rtpSet.epollFd = epoll_create1(EPOLL_CLOEXEC);
    rtcpSet.epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (SocketSet* set : {&rtpSet, &rtcpSet}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeToken;
        if (set->epollFd >= 0 && wakeFd >= 0)
            epoll_ctl(set->epollFd, EPOLL_CTL_ADD, wakeFd, &event);
    }
}

MediaRegistry::~MediaRegistry()
{
    StopReceiving();
    for (int fd : {rtpSet.epollFd, rtcpSet.epollFd, wakeFd})
        if (fd >= 0)
            close(fd);
}

void MediaRegistry::Add(SocketSet& set, int socket, const MTObjects::THolder<IRTPCall>& call)
{
    if (socket < 0)
        return;
    auto [it, inserted] = set.entries.try_emplace(socket);
    it->second.call = call;
    it->second.generation = nextGeneration++;
    if (nextGeneration == 0)
        nextGeneration = 1;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = MakeToken(socket, it->second.generation);
    if (inserted || epoll_ctl(set.epollFd, EPOLL_CTL_MOD, socket, &event) != 0)
        epoll_ctl(set.epollFd, EPOLL_CTL_ADD, socket, &event);
}

void MediaRegistry::Remove(SocketSet& set, int socket, const MTObjects::THolder<IRTPCall>& call)
{
    auto it = set.entries.find(socket);
    if (it == set.entries.end() || it->second.call.Get() != call.Get())
        return;
    epoll_ctl(set.epollFd, EPOLL_CTL_DEL, socket, nullptr);
    // The call may be released here, under the lock, as with any registry map.
    set.entries.erase(it);
}

bool MediaRegistry::Register(const MTObjects::THolder<IRTPCall>& call)
{
    if (call.IsNullOrInvalid())
        return true;
    const int rtp = call->GetRTPSocket();
    const int rtcp = call->GetRTCPSocket();
    MTObjects::CriticalSectionLocker locker(lock);
    Add(rtpSet, rtp, call);
    Add(rtcpSet, rtcp, call);
    return true;
}

bool MediaRegistry::Unregister(const MTObjects::THolder<IRTPCall>& call)
{
    if (!call)
        return true;
    const int rtp = call->GetRTPSocket();
    const int rtcp = call->GetRTCPSocket();
    MTObjects::CriticalSectionLocker locker(lock);
    Remove(rtpSet, rtp, call);
    Remove(rtcpSet, rtcp, call);
    return true;
}

int MediaRegistry::RegisteredCount(bool rtcp) const
{
    MTObjects::CriticalSectionLocker locker(lock);
    return static_cast<int>((rtcp ? rtcpSet : rtpSet).entries.size());
}

MTObjects::THolder<IRTPCall> MediaRegistry::Lookup(SocketSet& set, std::uint64_t token)
{
    const int socket = static_cast<int>(static_cast<std::uint32_t>(token));
    const auto generation = static_cast<std::uint32_t>(token >> 32);
    MTObjects::CriticalSectionLocker locker(lock);
    auto it = set.entries.find(socket);
    if (it == set.entries.end() || it->second.generation != generation)
        return {};
    return it->second.call;
}

void MediaRegistry::ReceiveLoop(bool rtcp)
{
    SocketSet& set = rtcp ? rtcpSet : rtpSet;
    epoll_event events[kEventsPerWait];
    while (!stopReceiving.load(std::memory_order_acquire)) {
        const int ready = epoll_wait(set.epollFd, events, kEventsPerWait, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // A broken epoll set: keep polling the stop flag without spinning.
            usleep(5000);
            continue;
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.u64 == kWakeToken)
                continue;
            MTObjects::THolder<IRTPCall> call = Lookup(set, events[i].data.u64);
            if (!call.IsNullOrInvalid())
                call->OnReadable(rtcp);
        }
    }
}

bool MediaRegistry::StartReceiving()
{
    if (rtpThread.joinable() && rtcpThread.joinable())
        return true;
    if (rtpSet.epollFd < 0 || rtcpSet.epollFd < 0 || wakeFd < 0)
        return false;
    stopReceiving.store(false, std::memory_order_release);
    try {
        if (!rtpThread.joinable())
            rtpThread = std::thread([this] { ReceiveLoop(false); });
        if (!rtcpThread.joinable())
            rtcpThread = std::thread([this] { ReceiveLoop(true); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool MediaRegistry::StopReceiving()
{
    const bool bothRan = rtpThread.joinable() && rtcpThread.joinable();
    stopReceiving.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    if (wakeFd >= 0 && write(wakeFd, &one, sizeof one) < 0) {
        // The counter is full, so the threads are woken already.
    }
    if (rtpThread.joinable())
        rtpThread.join();
    if (rtcpThread.joinable())
        rtcpThread.join();
    std::uint64_t drained = 0;
    if (wakeFd >= 0 && read(wakeFd, &drained, sizeof drained) < 0) {
        // Nothing was written.
    }
    return bothRan;
}

MediaRegistry& GlobalMediaRegistry()
{
    // Never destroyed: calls released during process exit may still unregister.
    static MediaRegistry* registry = new MediaRegistry();
    return *registry;
}

bool RegisterMediaSockets(MTObjects::THolder<IRTPCall> call)
{
    return GlobalMediaRegistry().Register(call);
}

bool UnregisterMediaSockets(MTObjects::THolder<IRTPCall> call)
{
    return GlobalMediaRegistry().Unregister(call);
}
