#pragma once

#include "common/Export.h"

// Port probes on one of this computer's addresses. A null host stands for this computer's own name.

// Whether a UDP socket can bind the port on the host's first IPv4 address; logs the answer. Port 0 lets
// the system choose one, which is logged as a mapping and counts as free.
VT_API bool cmnCheckPortIsFree(const char* host, int port);

// The same, but a busy port is no error and is not logged: a search passes busy ports as a matter of course.
VT_API bool cmnCheckPortIsFreeQuietly(const char* host, int port);

// The same for a TCP socket, bound as the gateway's own listeners bind theirs: whether a listener could
// take the port. Logs the same lines.
VT_API bool cmnCheckTcpPortIsFree(const char* host, int port);

// A UDP port the system gives out on the host's address (a dotted address or a name), 0 on failure.
VT_API int cmnObtainFreePort(const char* host);
