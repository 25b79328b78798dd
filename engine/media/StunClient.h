#pragma once

#include <netinet/in.h>
#include <string>

// How long StunOpenMappedSocket waits for the server's answer, in milliseconds.
inline constexpr int kStunAnswerTimeoutMs = 3001;

// Opens a UDP socket on `localPort` (0: a random port from 16384 to 32767), asks the STUN server
// for the socket's public address and writes it to `mapped`. Only an answer from the server itself
// carrying our transaction ID counts; the request is repeated while no answer has come. Returns
// the socket (blocking, the caller's to close) or -1 when the socket cannot be opened or no usable
// answer arrives in time.
int StunOpenMappedSocket(sockaddr_in* mapped, const sockaddr_in& server, int localPort,
                         int timeoutMs = kStunAnswerTimeoutMs);

// "host" or "host:port" (port 3478 when absent), at most 511 characters, resolved to IPv4. False
// when the text is empty, too long, has a port outside 1 to 65535, or the host does not resolve.
bool ResolveStunServer(const std::string& text, sockaddr_in* server);
