#include "engine/media/RtpSendBatch.h"

#include <algorithm>
#include <cstring>
#include <functional>

RtpSendBatch::RtpSendBatch(bool useRing) : pending(new Pending[kMaxPackets]), burst(useRing) {}

void RtpSendBatch::Queue(const Socket& socket, const RtpPacketBuffer& packet, const sockaddr_in& to)
{
    const int length = std::clamp<int>(packet.length, 0, sizeof packet.data);
    if (length == 0 || !socket.lock || !socket.fd)
        return;
    if (count == kMaxPackets)
        Flush();
    Pending& slot = pending[count++];
    slot.lock = socket.lock;
    slot.fd = socket.fd;
    slot.to = to;
    slot.length = length;
    std::memcpy(slot.data, packet.data, static_cast<std::size_t>(length));
}

void RtpSendBatch::Flush()
{
    if (count == 0)
        return;
    // Each call's lock once (a shared lock taken twice by one thread is not allowed), all taken in the
    // order of their addresses: the calls stand in a tick in an order that changes from tick to tick,
    // and locks held together must always be taken in one order.
    int lockCount = 0;
    for (int i = 0; i < count; ++i) {
        std::shared_mutex* lock = pending[i].lock;
        if (std::find(locked, locked + lockCount, lock) == locked + lockCount)
            locked[lockCount++] = lock;
    }
    std::sort(locked, locked + lockCount, std::less<std::shared_mutex*>());
    for (int i = 0; i < lockCount; ++i)
        locked[i]->lock_shared();
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        const Pending& slot = pending[i];
        const int fd = *slot.fd;
        if (fd < 0)
            continue;
        datagrams[ready++] = {fd, slot.data, static_cast<std::size_t>(slot.length), &slot.to};
    }
    burst.Send(datagrams, ready);
    for (int i = 0; i < lockCount; ++i)
        locked[i]->unlock_shared();
    count = 0;
}
