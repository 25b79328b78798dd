#include "engine/media/DatagramBurst.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

// liburing's inline helpers trip GCC's null-dereference analysis where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <liburing.h>

namespace {

constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

} // namespace

// The message headers the ring reads while it sends.
struct DatagramBurst::Slots {
    msghdr messages[kMaxDatagrams];
    iovec parts[kMaxDatagrams];
};

DatagramBurst::DatagramBurst(bool useRing) : tryRing(useRing) {}

DatagramBurst::~DatagramBurst()
{
    DropRing();
}

void DatagramBurst::DropRing()
{
    if (ring)
        io_uring_queue_exit(ring.get());
    ring.reset();
}

void DatagramBurst::Send(const Datagram* datagrams, int count)
{
    count = std::clamp(count, 0, kMaxDatagrams);
    if (count == 0)
        return;
    if (tryRing) {
        tryRing = false;
        auto made = std::make_unique<io_uring>();
        if (io_uring_queue_init(kMaxDatagrams, made.get(), 0) == 0) {
            ring = std::move(made);
            slots = std::make_unique<Slots>();
        }
    }
    if (ring)
        SendRing(datagrams, count);
    else
        SendEach(datagrams, count);
}

void DatagramBurst::SendEach(const Datagram* datagrams, int count)
{
    for (int i = 0; i < count; ++i) {
        const Datagram& d = datagrams[i];
        sendto(d.fd, d.data, d.length, kSendFlags, reinterpret_cast<const sockaddr*>(d.to), sizeof *d.to);
    }
}

void DatagramBurst::SendRing(const Datagram* datagrams, int count)
{
    int queued = 0;
    for (int i = 0; i < count; ++i) {
        const Datagram& d = datagrams[i];
        io_uring_sqe* entry = io_uring_get_sqe(ring.get());
        if (!entry)
            break;
        iovec& part = slots->parts[i];
        part.iov_base = const_cast<void*>(d.data);
        part.iov_len = d.length;
        msghdr& message = slots->messages[i];
        message = msghdr{};
        message.msg_name = const_cast<sockaddr_in*>(d.to);
        message.msg_namelen = sizeof *d.to;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        io_uring_prep_sendmsg(entry, d.fd, &message, kSendFlags);
        ++queued;
    }
    // Non-blocking sends complete inside the submission; waiting for all of them only makes sure that
    // nothing is left in flight when the caller lets its buffers and sockets go.
    int submitted = 0;
    do {
        submitted = io_uring_submit_and_wait(ring.get(), static_cast<unsigned>(queued));
    } while (submitted == -EINTR);
    submitted = std::max(submitted, 0);
    int reaped = 0;
    while (reaped < submitted) {
        io_uring_cqe* done = nullptr;
        const int waited = io_uring_wait_cqe(ring.get(), &done);
        if (waited == -EINTR)
            continue;
        if (waited != 0)
            break;
        io_uring_cqe_seen(ring.get(), done);
        ++reaped;
    }
    if (submitted < count || reaped < submitted) {
        // A ring that refuses work is given up, and the rest of the burst goes one datagram at a time, as
        // every later burst will.
        DropRing();
        SendEach(datagrams + submitted, count - submitted);
    }
}

#pragma GCC diagnostic pop
