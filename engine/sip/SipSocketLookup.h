#pragma once

#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>

// The local address that datagrams towards `remote` (IPv4 or IPv6, with its port) leave from, as the
// system routes them; nothing when there is no route. Sends nothing.
std::optional<sockaddr_storage> RoutedLocalAddress(const sockaddr_storage& remote);

// A duplicate (close-on-exec) of this process's IPv4 UDP socket that is bound to exactly `local` and not
// connected; -1 when there is none. The SIP stack keeps its sockets to itself: this is how the engine
// reaches the one it sends SIP from. The duplicate keeps the socket found even if its number is reused.
int DuplicateBoundUdpSocket(const sockaddr_in& local);
