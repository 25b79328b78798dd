#pragma once

#include "engine/media/RtpPacket.h"
#include "engine/media/DatagramBurst.h"

#include <memory>
#include <netinet/in.h>
#include <shared_mutex>

// The RTP packets of one media timer tick, sent together when the tick's calls are done (or sooner,
// when the batch is full): one system call for the tick where the kernel allows, instead of one per
// call, and no switch to a receiver between two calls' packets.
//
// A packet keeps a pointer to its call's socket number and lock, not the number itself: the socket
// is read, and held open by the shared lock, only while the burst goes out, so a call closed in the
// meantime is skipped and its number, perhaps given to another socket since, is never used.
//
// Threads: the media timer thread only. Its calls stay alive until the tick's batch is sent.
class RtpSendBatch {
public:
    static constexpr int kMaxPackets = DatagramBurst::kMaxDatagrams;

    // A call's RTP socket as the call keeps it.
    struct Socket {
        std::shared_mutex* lock = nullptr;
        const int* fd = nullptr;
    };

    explicit RtpSendBatch(bool useRing = true);
    RtpSendBatch(const RtpSendBatch&) = delete;
    RtpSendBatch& operator=(const RtpSendBatch&) = delete;

    // Queues the packet's first `packet.length` bytes for `to`; a full batch is sent first.
    void Queue(const Socket& socket, const RtpPacketBuffer& packet, const sockaddr_in& to);
    // Sends what is queued, taking each call's socket lock once (shared) for the whole burst, in one
    // order for all calls.
    void Flush();
    int Queued() const { return count; }
    bool UsesRing() const { return burst.UsesRing(); }

private:
    // No member has a default value, so that making the array writes none of it.
    struct Pending {
        std::shared_mutex* lock;
        const int* fd;
        sockaddr_in to;
        int length;
        unsigned char data[RtpPacketBuffer::kCapacity + RtpPacketBuffer::kTrailerRoom];
    };

    // Left uninitialised: only the slots a tick fills are ever touched, so an idle process keeps
    // none of it resident.
    std::unique_ptr<Pending[]> pending;
    int count = 0;
    DatagramBurst burst;
    DatagramBurst::Datagram datagrams[kMaxPackets];
    std::shared_mutex* locked[kMaxPackets];
};
