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
// sofia's socket is found by its local address, SO_REUSEPORT is set on it (and on our sockets already there)
// just long enough to bind a socket of ours to the same address and port, which is then connected to the
// server, and the flag is cleared again. A connected socket is the kernel's better match for the server's
// datagrams, so the server's answers come to ours and every other sender still reaches sofia's; with the
// flag cleared no other socket can join the port (one of another user id never could). The transactions
// towards one server share one such socket; it is closed when the last of them ends.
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

    class ServerSocket;
    using TransactionId = std::array<unsigned char, stun::kTransactionIdSize>;

private:
    SipSocketStun(ServerSocket* socket, const TransactionId& id);

    ServerSocket* socket_; // shared with the other transactions towards the server; it outlives them

    TransactionId id_;
};
