#pragma once

#include <string>

namespace testsupport {

// A TCP connection to 127.0.0.1:`port` (a peer's listener); the socket, or -1 when nothing accepts.
int ConnectLocalTcp(int port);

// True when something accepts TCP connections on 127.0.0.1:`port` now (the probe is closed again).
bool LocalTcpAccepts(int port);

// A socket listening on 127.0.0.1:`port` (TCP), or -1; the caller closes it.
int ListenLocalTcp(int port);

// A socket listening on `address`:`port` (TCP; "0.0.0.0" for every address), or -1; the caller closes it.
// Until it is accepted, the kernel completes a connection in the listener's backlog, and nothing is ever
// said on it.
int ListenTcp(const std::string& address, int port);

} // namespace testsupport
