#pragma once

#include "engine/sip/Sofia.h"

// sofia-sip stops reading a TCP or TLS connection once its bytes cannot be framed as a message, yet keeps
// sending requests over it; a message that stays incomplete it waits for without end, or, past its receive
// limit, drops while reading on from the middle of the stream. Either way the requests sent there go
// unanswered, and a registrar's connection leaves the line deaf to calls. BrokenStreams.cpp closes such a
// connection instead: the requests waiting on it fail at once, and the next request opens a new one.

// How long a connection may leave a message incomplete, without a byte more, before it is closed. Longer
// than the gaps that TCP retransmissions leave in a healthy stream, far shorter than a transaction.
unsigned IncompleteMessageLimitMs();

// sofia times incomplete messages out only on TCP connections: its TLS transport runs no timer of its own.
// The dialog thread watches its TLS connections' reads against the same limit, with timers of this root,
// from its start until the user agent is gone.
void WatchTlsReads(su_root_t* root);
void StopWatchingTlsReads();
