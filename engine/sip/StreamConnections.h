#pragma once

#include <string>

// The SIP stack keeps one TCP or TLS connection per peer and sends every request to that peer over it.
// When the peer sent something on it that cannot be read as a message, the stack waits for the rest of
// that message for good and answers nothing more; only the end of the connection frees it.

// Shuts down, both ways, every connected stream socket of this process whose remote end is `host`
// (a name or address as written in a URI) at `port`. The stack sees the connection end and opens a new
// one for the next request. Returns the number of connections shut down.
int ShutDownConnectionsTo(const std::string& host, int port);
