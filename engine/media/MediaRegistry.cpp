/*
 * Keeps each call's RTP and RTCP sockets in two epoll sets, each waited on by its own thread.
 * Every event is routed by a 64-bit token: the socket in the low word and the registration's
 * generation in the high word. Guests have a zero high word, and the wake-up eventfd has token 0.
 * The maps change under the lock, and a receive thread looks a token up under that lock but calls
 * the call after leaving it.
 */
#include "engine/media/MediaRegistry.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The wake-up descriptor's token; socket tokens always carry a generation above 0 in the high word.
constexpr std::uint64_t kWakeToken = 0;
constexpr int kEventsPerWait = 64;

// Socket 12 at generation 3 gives 0x000000030000000C.
std::uint64_t MakeToken(int socket, std::uint32_t generation)
{
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(socket);
}

} // namespace

MediaRegistry::MediaRegistry()
{
    rtpSet.epollFd.reset(epoll_create1(EPOLL_CLOEXEC));
    rtcpSet.epollFd.reset(epoll_create1(EPOLL_CLOEXEC));
    wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The one eventfd sits in both sets, so a single write wakes both threads; if any descriptor
    // failed to open, StartReceiving refuses to start.
    for (SocketSet* set : {&rtpSet, &rtcpSet}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeToken;
        if (set->epollFd.valid() && wakeFd.valid())
            epoll_ctl(set->epollFd.get(), EPOLL_CTL_ADD, wakeFd.get(), &event);
    }
}

MediaRegistry::~MediaRegistry()
{
    StopReceiving();
}

void MediaRegistry::Add(SocketSet& set, int socket, const MTObjects::THolder<IRTPCall>& call)
{
    if (socket < 0)
        return;
    // Registering a socket that is already present replaces its call and gives it a fresh
    // generation, so events queued under the old token are dropped by Lookup.
    auto [it, inserted] = set.entries.try_emplace(socket);
    it->second.call = call;
    it->second.generation = nextGeneration++;
    // Zero is skipped on wrap-around because a zero high word marks guests and the wake token.
    if (nextGeneration == 0)
        nextGeneration = 1;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = MakeToken(socket, it->second.generation);
    // An existing entry is first modified to the new token, and it is added anew if that fails,
    // for example when closing the old socket took it out of the set.
    if (inserted || epoll_ctl(set.epollFd.get(), EPOLL_CTL_MOD, socket, &event) != 0)
        epoll_ctl(set.epollFd.get(), EPOLL_CTL_ADD, socket, &event);
}

MTObjects::THolder<IRTPCall> MediaRegistry::Remove(SocketSet& set, int socket, const MTObjects::THolder<IRTPCall>& call)
{
    auto it = set.entries.find(socket);
    // A socket number that now belongs to another call is left alone, so an old call's
    // unregistering never removes the new owner's entry.
    if (it == set.entries.end() || it->second.call.Get() != call.Get())
        return {};
    // The holder is moved out, not destroyed here, so a last reference is released by the caller
    // after the lock is left.
    epoll_ctl(set.epollFd.get(), EPOLL_CTL_DEL, socket, nullptr);
    MTObjects::THolder<IRTPCall> removed = std::move(it->second.call);
    set.entries.erase(it);
    return removed;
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
    // The registry's references go after the lock is left: the call's destructor may run then.
    MTObjects::THolder<IRTPCall> removedRtp;
    MTObjects::THolder<IRTPCall> removedRtcp;
    MTObjects::CriticalSectionLocker locker(lock);
    removedRtp = Remove(rtpSet, rtp, call);
    removedRtcp = Remove(rtcpSet, rtcp, call);
    return true;
}

int MediaRegistry::RegisteredCount(bool rtcp) const
{
    MTObjects::CriticalSectionLocker locker(lock);
    return static_cast<int>((rtcp ? rtcpSet : rtpSet).entries.size());
}

bool MediaRegistry::AddGuest(int fd, Guest* guest)
{
    if (fd < 0 || guest == nullptr)
        return false;
    MTObjects::CriticalSectionLocker locker(lock);
    epoll_event event{};
    event.events = EPOLLIN;
    // Index plus one: the first guest gets token 1, which never equals the wake token 0.
    event.data.u64 = guests.size() + 1;
    if (!rtpSet.epollFd.valid() || epoll_ctl(rtpSet.epollFd.get(), EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    guests.push_back(guest);
    return true;
}

MediaRegistry::Guest* MediaRegistry::LookupGuest(std::uint64_t token) const
{
    MTObjects::CriticalSectionLocker locker(lock);
    // Token 0 wraps to the largest value on subtraction and so also yields nullptr.
    return token - 1 < guests.size() ? guests[token - 1] : nullptr;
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

void MediaRegistry::ReceiveLoop(bool rtcp, const std::stop_token& stop)
{
    SocketSet& set = rtcp ? rtcpSet : rtpSet;
    epoll_event events[kEventsPerWait];
    while (!stop.stop_requested()) {
        // With a timeout of -1 the wait ends only for readiness, the wake-up eventfd or a signal.
        const int ready = epoll_wait(set.epollFd.get(), events, kEventsPerWait, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // A broken epoll set: keep polling the stop flag without spinning.
            usleep(5000);
            continue;
        }
        for (int i = 0; i < ready; ++i) {
            // The eventfd is never read here, so it stays readable and every later wait returns at
            // once until this thread sees its stop.
            if (events[i].data.u64 == kWakeToken)
                continue;
            if (events[i].data.u64 >> 32 == 0) {
                // Guests are never removed, so one found stays valid.
                if (Guest* guest = LookupGuest(events[i].data.u64))
                    guest->OnReady();
                continue;
            }
            // The returned holder keeps the call alive through OnReadable even if it is
            // unregistered meanwhile.
            MTObjects::THolder<IRTPCall> call = Lookup(set, events[i].data.u64);
            if (!call.IsNullOrInvalid())
                call->OnReadable(rtcp);
        }
    }
}

bool MediaRegistry::StartReceiving()
{
    if (rtpThread.running() && rtcpThread.running())
        return true;
    // Without both epoll sets and the eventfd, the threads could neither wait nor be woken.
    if (!rtpSet.epollFd.valid() || !rtcpSet.epollFd.valid() || !wakeFd.valid())
        return false;
    const bool started =
        rtpThread.start([this](std::stop_token stop) { ReceiveLoop(false, stop); }, [this] { WakeReceivers(); }) &&
        rtcpThread.start([this](std::stop_token stop) { ReceiveLoop(true, stop); }, [this] { WakeReceivers(); });
    // The flag reports success only when both starts succeeded and the RTP thread, which serves
    // the guests, runs.
    receiving.store(started && rtpThread.running(), std::memory_order_release);
    return started;
}

void MediaRegistry::WakeReceivers()
{
    const std::uint64_t one = 1;
    if (wakeFd.valid() && write(wakeFd.get(), &one, sizeof one) < 0) {
        // The counter is full, so the threads are woken already.
    }
}

bool MediaRegistry::StopReceiving()
{
    const bool bothRan = rtpThread.running() && rtcpThread.running();
    receiving.store(false, std::memory_order_release);
    // Both stops are asked before the shared wake-up is raised: a thread it wakes must not find its own
    // stop not yet asked and go back to a wait that returns at once.
    rtpThread.requestStop();
    rtcpThread.requestStop();
    rtpThread.stop();
    rtcpThread.stop();
    std::uint64_t drained = 0;
    // Reading resets the eventfd counter to zero after the joins, so threads started later do not
    // wake at once.
    if (wakeFd.valid() && read(wakeFd.get(), &drained, sizeof drained) < 0) {
        // Nothing was written.
    }
    // Guests are told outside the lock, from a copy of the list.
    std::vector<Guest*> told;
    {
        MTObjects::CriticalSectionLocker locker(lock);
        told = guests;
    }
    for (Guest* guest : told)
        guest->OnReceivingStopped();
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
