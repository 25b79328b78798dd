#pragma once

#include "common/Export.h"

#include <netinet/in.h>

#include <chrono>
#include <stop_token>
#include <string>

// A host name looked up on a thread of its own, so that the caller can stop waiting for it at any time: a
// resolver that does not answer holds its thread for seconds per name server, and a thread that others
// join (a probe) must not be held with it. The look-up thread keeps its request until the resolver is
// done with it, however long after the caller left.

enum class LookupOutcome { found, failed, stopped };

// The first IPv4 address of `host` (a name or a dotted address; numeric forms need no resolver and are
// answered on the calling thread). `stopped` as soon as `stop` is requested while the resolver works.
LookupOutcome lookUpIPv4Stoppable(const std::string& host, in_addr& address, const std::stop_token& stop);

// The same for a caller that cannot be woken: `failed` once `limit` has passed without an answer, or at
// once when the process gives up waiting for names.
LookupOutcome lookUpIPv4Within(const std::string& host, in_addr& address, std::chrono::milliseconds limit);

// For a process that is going down: every wait for a name that has a time limit (lookUpIPv4Within, and
// those that wait on `nameWaitsAbandoned`) ends now and any later one at once, as though the name server
// had not answered in time. A stop requested while the start-up waits for a silent name server would
// otherwise wait out each of its look-ups first. Safe from any thread; never undone.
VT_API void abandonNameWaits();
// Stopped once abandonNameWaits has been called.
VT_API std::stop_token nameWaitsAbandoned();
