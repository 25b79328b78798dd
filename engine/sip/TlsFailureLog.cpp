/*
 * Logs why a client TLS handshake failed, once per peer address and port, by keeping each logged
 * peer in a shared set that a successful handshake with that peer clears. Steps that only want
 * more I/O are ignored, so a non-blocking handshake logs nothing until it finishes or fails.
 */
#include "engine/sip/TlsFailureLog.h"

#include "common/FileLogger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <set>
#include <string>
#include <sys/socket.h>

namespace {

std::mutex reportedLock;
std::set<std::string> reported; // peers whose failure was logged since their last good handshake

// Gives "a.b.c.d:port" for IPv4 and "[address]:port" for any other family; every peer whose socket
// cannot be read shares the one "unknown peer" entry.
std::string peerOf(SSL* ssl)
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    const int fd = SSL_get_fd(ssl);
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return "unknown peer";
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

// What refused the handshake: the certificate check's verdict when it failed, else the TLS layer's error.
std::string reasonOf(SSL* ssl, int error, int systemError)
{
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK)
        return X509_verify_cert_error_string(verdict);
    // Peeking leaves OpenSSL's error queue as it was for the caller.
    if (const unsigned long code = ERR_peek_last_error()) {
        if (const char* reason = ERR_reason_error_string(code))
            return reason;
    }
    if (error == SSL_ERROR_SYSCALL && systemError != 0)
        return std::strerror(systemError);
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
        return "connection closed by the peer";
    return "handshake failed";
}

} // namespace

namespace TlsFailureLog {

void HandshakeStep(SSL* ssl, int result)
{
    // Read before anything else can change it; it feeds the system-error reason and is put back
    // after logging, so the log call does not disturb what SSL_connect's caller sees.
    const int systemError = errno;
    if (!ssl)
        return;
    if (result == 1) {
        std::lock_guard<std::mutex> guard(reportedLock);
        reported.erase(peerOf(ssl));
        return;
    }
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return;
    const std::string peer = peerOf(ssl);
    {
        std::lock_guard<std::mutex> guard(reportedLock);
        // A peer already in the set was logged before, so each further failing retry returns here
        // without a line.
        if (!reported.insert(peer).second)
            return;
    }
    const std::string reason = reasonOf(ssl, error, systemError);
    logger()->log(CFileLogger::error, "TLS connection to PBX at %s failed: %s", peer.c_str(), reason.c_str());
    errno = systemError;
}

} // namespace TlsFailureLog
