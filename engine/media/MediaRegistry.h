#pragma once

#include "common/MTCriticalSection.h"
#include "engine/media/IRTPCall.h"
#include "engine/media/MediaEngine.h"
#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <stop_token>
#include <vector>

// The registry of every call's RTP and RTCP sockets and the two threads that wait on them with
// epoll (no descriptor-number limit) and hand readable sockets to their calls; the RTP thread also
// serves guests (see AddMediaReceiveGuest). A registration carries a generation number, so a
// readiness report for a closed socket whose number has since been reused never reaches the new
// owner's call as if it were the old one's, or the other way round.
class MediaRegistry {
public:
    MediaRegistry();
    ~MediaRegistry();
    MediaRegistry(const MediaRegistry&) = delete;
    MediaRegistry& operator=(const MediaRegistry&) = delete;

    // Adds the call under its RTP and RTCP sockets; a socket of -1 is left out.
    bool Register(const MTObjects::THolder<IRTPCall>& call);
    // Removes the call's sockets, but only where they are still registered to this call.
    bool Unregister(const MTObjects::THolder<IRTPCall>& call);

    using Guest = MediaReceiveGuest;
    // See AddMediaReceiveGuest.
    bool AddGuest(int fd, Guest* guest);
    // Whether the receive threads run now.
    bool Receiving() const { return receiving.load(std::memory_order_acquire); }

    // Starts both receive threads; true when both run (also when they already ran).
    bool StartReceiving();
    // Stops and joins both threads; true when both were running.
    bool StopReceiving();

    // Number of sockets registered in the RTP and in the RTCP set.
    int RegisteredCount(bool rtcp) const;

private:
    struct Entry {
        MTObjects::THolder<IRTPCall> call;
        std::uint32_t generation = 0;
    };
    struct SocketSet {
        platform::UniqueFd epollFd;
        std::map<int, Entry> entries;
    };

    void Add(SocketSet& set, int socket, const MTObjects::THolder<IRTPCall>& call);
    // The call's entry, taken out when the socket is still registered to it.
    MTObjects::THolder<IRTPCall> Remove(SocketSet& set, int socket, const MTObjects::THolder<IRTPCall>& call);
    MTObjects::THolder<IRTPCall> Lookup(SocketSet& set, std::uint64_t token);
    Guest* LookupGuest(std::uint64_t token) const;
    void ReceiveLoop(bool rtcp, const std::stop_token& stop);
    // Wakes both threads from their epoll waits.
    void WakeReceivers();

    mutable MTObjects::CriticalSection lock;
    SocketSet rtpSet;
    SocketSet rtcpSet;
    std::uint32_t nextGeneration = 1;
    // Wakes both threads for their stop; drained once they are joined.
    platform::UniqueFd wakeFd;
    platform::OwnedThread rtpThread{"vt-rtp-recv"};
    platform::OwnedThread rtcpThread{"vt-rtcp-recv"};
    std::atomic<bool> receiving{false};
    // Served on the RTP thread; a guest's token is its index plus one, with generation 0.
    std::vector<Guest*> guests;
};

// The process's registry.
MediaRegistry& GlobalMediaRegistry();

bool RegisterMediaSockets(MTObjects::THolder<IRTPCall> call);
bool UnregisterMediaSockets(MTObjects::THolder<IRTPCall> call);
