#pragma once

typedef struct ssl_st SSL;

// sofia-sip reports a TLS connection to the PBX that failed its handshake (a certificate refused, a peer
// that speaks no TLS) only as a failed request, without the reason, and each retry fails the same way. The
// reason goes to the process's log once per peer, until a handshake with that peer succeeds again.
namespace TlsFailureLog {

// A client handshake step has returned `result` (SSL_connect's).
void HandshakeStep(SSL* ssl, int result);

} // namespace TlsFailureLog
