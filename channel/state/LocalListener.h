#pragma once

#include "common/Export.h"
#include "platform/UniqueFd.h"
#include "platform/WakeupFd.h"

// The listening side of the gateway's local TCP connections (the channels' state connections, the
// master channel's slave list): a socket on a loopback address with the system's full backlog. A backlog
// of 0 holds back every connection but one while the accepting thread is busy with another, and a channel
// that cannot connect within its limit stops itself.

struct LocalListen {
    enum class Step { None, Socket, Bind, Name, Listen };
    platform::UniqueFd socket;
    int port = 0;            // the port bound
    Step failed = Step::None; // the step that failed
    int error = 0;           // its errno
};

// Listens on `host` (dotted IPv4) at `port` (0: one the system chooses).
VT_API LocalListen listenLocalTcp(const char* host, int port);

// The next connection of a listening socket, waiting until one comes or `wakeup` is raised.
struct LocalAccept {
    enum class Result { Accepted, Again, Stopped, Failed };
    Result result = Result::Failed;
    platform::UniqueFd socket;
    int error = 0; // errno of a failure
    bool inWait = false; // the failure was the wait's, not the accept's
};
VT_API LocalAccept acceptLocalTcp(int listening, const platform::WakeupFd& wakeup);
