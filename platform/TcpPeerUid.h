#pragma once

#include "platform/Export.h"

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace platform {

// Who is at the other end of a TCP connection on this computer: the uid that owns the peer's socket.
// SO_PEERCRED says nothing on TCP, so the kernel's socket table is asked for the socket with the exact
// address pair of the connection (the peer's address and port as its local end, ours as its remote end).
// A socket that no process holds (TIME_WAIT, a half-open request, a connection its listener has not
// accepted yet) has no inode and is never taken: some kernels give such a socket uid 0, others the
// listener's. Nothing when the owner cannot be known: callers refuse such a peer.

// sock_diag first (works without privileges), /proc/net/tcp when that fails.
VT_API std::optional<uid_t> tcpPeerUid(int connectedFd);

// The same for a connection just made: the other end is owned only once its program has accepted the
// connection from the listener's queue, so it is asked again until `wait` has passed.
VT_API std::optional<uid_t> tcpPeerUidWithin(int connectedFd, std::chrono::milliseconds wait);

// Each source alone.
VT_API std::optional<uid_t> tcpPeerUidFromSockDiag(int connectedFd);
VT_API std::optional<uid_t> tcpPeerUidFromProcNet(int connectedFd);

} // namespace platform
