#pragma once

#include <cstddef>
#include <memory>
#include <netinet/in.h>

struct io_uring;

// Sends a burst of datagrams, each from its own socket, in one system call where the kernel offers
// io_uring, and with one sendto each where it does not (a kernel without it, a sandbox that forbids
// it) or when told not to. A media tick sends one packet per call; on a virtual machine each system
// call is dear, and each send on the loopback can switch to its receiver before the next one.
// Every send is non-blocking: a full socket buffer drops that datagram, as sendto with MSG_DONTWAIT
// would. The ring is made at the first burst, so a process that never sends keeps no ring.
//
// Threads: one thread uses an object at a time.
class DatagramBurst {
public:
    static constexpr int kMaxDatagrams = 64;

    struct Datagram {
        int fd = -1;
        const void* data = nullptr;
        std::size_t length = 0;
        const sockaddr_in* to = nullptr;
    };

    explicit DatagramBurst(bool useRing = true);
    ~DatagramBurst();
    DatagramBurst(const DatagramBurst&) = delete;
    DatagramBurst& operator=(const DatagramBurst&) = delete;

    // Sends the first `count` datagrams (at most kMaxDatagrams) and returns when the kernel is done
    // with every one of them, so that their buffers and sockets may go at once. A datagram the kernel
    // refuses is lost, as one sendto refused would be.
    void Send(const Datagram* datagrams, int count);
    // Whether bursts go through io_uring (known after the first burst).
    bool UsesRing() const { return ring != nullptr; }

private:
    void SendEach(const Datagram* datagrams, int count);
    void SendRing(const Datagram* datagrams, int count);
    // Leaving a ring waits out whatever it still holds.
    void DropRing();

    bool tryRing;
    std::unique_ptr<io_uring> ring;
    struct Slots;
    std::unique_ptr<Slots> slots;
};
