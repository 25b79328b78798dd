#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

// Checks that the PBX's TLS certificate names the PBX.
//
// sofia-sip verifies the chain of a server certificate but compares no name that OpenSSL would (no IP
// address entries, no wildcards, no SNI), and it gives no access to its connections. So this library
// defines SSL_connect itself: before the handshake starts it tells OpenSSL which name the certificate must
// carry (the host name, or the address when the PBX is configured as one) and then hands on to OpenSSL's
// own SSL_connect. The names are the hosts that the engine's lines were told to reach over TLS; the peer's
// address says which of them a connection is for. While the check is armed, a client connection to an
// address that no expected host resolves to is given a name that no certificate carries, so it fails.
namespace TlsNameCheck {

// The SIP stack arms the check while it runs with TLS; arming nests.
void Arm();
void Disarm();
bool IsArmed();

// A host (a name or an address, without port) that the engine connects to over TLS. Resolves names at once
// so that the handshake, on the SIP thread, rarely has to.
void ExpectPeer(const std::string& host);

// An expected host name looked up again elsewhere (off the SIP thread): its addresses become these.
void PeerResolved(const std::string& host, const std::vector<sockaddr_storage>& addresses);

// Forgets every expected host.
void ForgetPeers();

// The names that a connection to this peer address must present (the hosts that resolve to it); empty when
// none. Exposed for the tests.
struct ExpectedNames {
    std::string address;        // set when a host was configured as this very address
    std::string hostNames[4];   // host names that resolve to the address, first ones only
    int hostNameCount = 0;
};
ExpectedNames NamesForPeer(const std::string& peerAddress);

} // namespace TlsNameCheck
