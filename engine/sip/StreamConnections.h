#pragma once

#include <string>

// The SIP stack keeps one TCP or TLS connection per peer and sends every request to that peer over it.
// A connection whose bytes cannot be read as messages is closed by the stack (BrokenStreams.h); one over
// which the peer just stays silent is kept, and every request sent there goes unanswered until it ends.

// Shuts down, both ways, every connected stream socket of this process whose remote end is `host`
// (a name or address as written in a URI) at `port`. The stack sees the connection end and opens a new
// one for the next request. Returns the number of connections shut down.
int ShutDownConnectionsTo(const std::string& host, int port);
