#pragma once

#include "engine/media/StunMessage.h"

#include <array>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>

// One STUN Binding transaction (RFC 3489) that leaves from the engine's own SIP UDP socket, so that the
// server sees, and maps, the address and port that the line's SIP traffic uses.
//
// sofia-sip cannot send it: its STUN transport runs once at start on a socket of its own, and its UDP
// transport reads every datagram on the SIP socket and drops STUN answers. So the exchange borrows the port:
// sofia's socket is found by its local address and joined, through SO_REUSEPORT, by a socket of ours bound to
// the same address and port, and the pair gets a kernel program that hands each datagram to one of them by
// its first two bytes: Binding answers to ours, everything else to sofia's. The STUN server may so be the PBX
// itself, answering on its SIP port: none of its SIP reaches our socket. sofia's socket has the flag only for
// the moment of the bind; ours keeps it, which the kernel's choice needs, and while it lives another socket
// of this user id could join the port too (the program gives such a socket nothing; one of another user id
// never could join). The transactions on one SIP socket share one such socket, which lives only from a
// check's request to its answer and is closed when the last of them ends; then the port admits no one.
class SipSocketStun {
public:
    // Sends the request with a transaction id of its own to `server` from sofia's IPv4 UDP socket on
    // `sipPort` whose address is `bindAddress`, or, when that is empty (sofia then has one socket per local
    // address), the address the system routes towards the server. Nothing when that socket is not found or
    // the request cannot be sent.
    static std::unique_ptr<SipSocketStun> Send(const sockaddr_in& server, const std::string& bindAddress, int sipPort);
    ~SipSocketStun();

    SipSocketStun(const SipSocketStun&) = delete;
    SipSocketStun& operator=(const SipSocketStun&) = delete;

    // Sends the request again while no answer has settled the transaction.
    void Repeat();
    // The IPv4 address that the server's answer to this transaction maps; nothing while none has come, or
    // when the server answered with an error, a message that does not read, or an address of another family.
    std::optional<sockaddr_in> Mapped();

    class PortSocket;
    using TransactionId = std::array<unsigned char, stun::kTransactionIdSize>;

private:
    SipSocketStun(PortSocket* socket, const TransactionId& id);

    PortSocket* socket_; // shared with the other transactions on the SIP socket; it outlives them

    TransactionId id_;
};
