#pragma once

// A small STUN server on a loopback address for the tests: it answers Binding Requests with a mapped
// address of its choosing (a documentation address and the request's source port + 1000), or
// misbehaves in one of the ways a client must survive. It notes where each request came from and when.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <netinet/in.h>
#include <thread>
#include <vector>

namespace testsupport {

class StunResponder {
public:
    enum class Mode {
        Mapped,           // MAPPED-ADDRESS (with an unknown attribute before it)
        XorMappedOnly,    // only XOR-MAPPED-ADDRESS
        ErrorResponse,    // Binding Error Response
        Truncated,        // a length field that runs past the datagram
        Silent,           // never answers
        WrongTransaction, // answers with another transaction ID
        ForeignFirst,     // a forged answer from another socket first, then the real one
        Ipv6Mapped,       // MAPPED-ADDRESS of the IPv6 family
        FirstOnly,        // answers the first request only, as Mapped
    };

    struct Request {
        int sourcePort;
        std::chrono::steady_clock::time_point when;
    };

    static constexpr std::uint32_t kMappedAddress = 0xC6336407; // 198.51.100.7
    static constexpr int kPortOffset = 1000;

    // Port 0: a free port of the tests' own band, held by this process alone; a port of the system's
    // ephemeral range may just have been left by another program whose datagrams are still on their way,
    // and they would count as requests. `ignoreFirst` requests go unanswered.
    explicit StunResponder(Mode mode = Mode::Mapped, int ignoreFirst = 0, const char* address = "127.0.0.1",
                           int port = 0);
    ~StunResponder();
    StunResponder(const StunResponder&) = delete;
    StunResponder& operator=(const StunResponder&) = delete;

    bool Bound() const { return bound_; }
    int Port() const { return port_; }
    sockaddr_in Address() const { return address_; }
    int Requests() const;
    std::vector<Request> RequestLog() const;
    // Waits until at least `count` requests have come or the time is up; true when they have.
    bool WaitForRequests(int count, std::chrono::milliseconds timeout) const;
    // Sends a datagram from the responder's socket, as a PBX that answers STUN on its SIP port sends SIP.
    void SendDatagram(const std::string& datagram, int port, const char* address = "127.0.0.1") const;
    // Returns once the responder has read every datagram that reached its port before the call (the
    // requests counted, the answers sent): false when it has not within the time.
    bool CaughtUp(std::chrono::milliseconds timeout) const;
    // The datagrams other than Binding Requests that came, in order.
    std::vector<std::string> OtherDatagrams() const;
    // Makes the responder the face of a PBX whose SIP runs behind it (sipp, on loopback ports): a datagram
    // other than a Binding Request from `linePort` goes on to `pbxPort`, any other to `linePort`, all from
    // the responder's own port. So the line meets STUN and the PBX's SIP on one address and port.
    void RelaySip(int linePort, int pbxPort)
    {
        pbxPort_ = pbxPort;
        linePort_ = linePort;
    }
    // The address (host order) that the answers from now on map.
    void SetMappedAddress(std::uint32_t address) { mapped_ = address; }

private:
    std::vector<unsigned char> Answer(const unsigned char* request, const sockaddr_in& from) const;
    void Serve();
    void Relay(const unsigned char* datagram, std::size_t size, const sockaddr_in& from);

    Mode mode_;
    int ignoreFirst_;
    int server_ = -1;
    int forger_ = -1;
    bool bound_ = false;
    int port_ = 0;
    sockaddr_in address_ {};
    std::atomic<std::uint32_t> mapped_ {kMappedAddress};
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::vector<Request> requests_;
    std::vector<std::string> others_;
    mutable std::atomic<int> marksSent_ {0};
    std::uint16_t forgerPort_ = 0; // network order
    int marksRead_ = 0; // under lock_
    std::atomic<int> linePort_ {0};
    std::atomic<int> pbxPort_ {0};
    std::atomic<bool> stop_ {false};
    std::thread worker_;
};

} // namespace testsupport
