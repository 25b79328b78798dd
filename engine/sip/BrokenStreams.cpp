#include "engine/sip/BrokenStreams.h"

#include "engine/sip/Sofia.h"
#include "platform/Export.h"

#include <sofia-sip/msg.h>
#include <sofia-sip/tport.h>

#include <dlfcn.h>
#include <map>

// sofia-sip offers no setting that closes a connection on a framing error, and the user agent hands out
// none of its transports. Its transport layer calls three of its own exported functions through the symbol
// table at exactly those points, so they are defined here and hand on to sofia's through RTLD_NEXT, as
// SSL_connect is for the TLS name check. They run on the stack thread, inside sofia's own transport code.

extern "C" VT_API void tport_recv_timeout_timer(tport_t* self, su_time_t now);

namespace {

template <typename Fn>
Fn sofiaFunction(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool isStreamConnection(tport_t* tport) { return tport && tport_is_secondary(tport) && tport_is_stream(tport); }

// Closes the connection; with the shutdown error set on it, the requests that wait for an answer over it
// fail now (503) rather than after the transaction timeout.
void closeBroken(tport_t* tport)
{
    tport_set_params(tport, TPTAG_SDWN_ERROR(1), TAG_END());
    tport_shutdown(tport, 2);
}

// The connection whose incomplete message the receive-limit timer running on this thread has just dropped.
thread_local tport_t* cutShort = nullptr;

// The dialog thread's root, and a timer for each TLS connection it has read from, due at the limit after
// that connection's last read. A connection's timer goes with the connection.
thread_local su_root_t* tlsRoot = nullptr;
thread_local std::map<tport_t*, su_timer_t*>* tlsTimers = nullptr;

bool isTlsConnection(tport_t* tport) { return isStreamConnection(tport) && tport_has_tls(tport); }

void forgetTlsTimer(tport_t* tport)
{
    if (!tlsTimers)
        return;
    const auto found = tlsTimers->find(tport);
    if (found == tlsTimers->end())
        return;
    su_timer_destroy(found->second);
    tlsTimers->erase(found);
}

void tlsReadLimitReached(Stack*, su_timer_t*, su_timer_arg_t* arg)
{
    auto* tport = static_cast<tport_t*>(arg);
    forgetTlsTimer(tport);
    // sofia's own receive-limit timer: it drops a message left incomplete since the last read (closing the
    // connection, below) and leaves a connection without one alone.
    if (!tport_is_closed(tport))
        tport_recv_timeout_timer(tport, su_now());
}

// Sets the connection's timer to the limit after this read.
void armTlsTimer(tport_t* tport)
{
    if (!tlsRoot || !tlsTimers || tport_is_closed(tport))
        return;
    su_timer_t*& timer = (*tlsTimers)[tport];
    if (!timer)
        timer = su_timer_create(su_root_task(tlsRoot), 0);
    // A little past the limit: sofia counts it from the end of the read, which came just before.
    if (!timer || su_timer_set_at(timer, tlsReadLimitReached, tport, su_time_add(su_now(), IncompleteMessageLimitMs() + 50)) != 0)
        forgetTlsTimer(tport);
}

} // namespace

unsigned IncompleteMessageLimitMs() { return 8000; }

void WatchTlsReads(su_root_t* root)
{
    tlsRoot = root;
    tlsTimers = new std::map<tport_t*, su_timer_t*>;
}

void StopWatchingTlsReads()
{
    if (tlsTimers) {
        for (const auto& [tport, timer] : *tlsTimers)
            su_timer_destroy(timer);
        delete tlsTimers;
    }
    tlsTimers = nullptr;
    tlsRoot = nullptr;
}

// Bytes have come on a connection; for TLS, the wait for the rest of a message starts again.
extern "C" VT_API void tport_recv_event(tport_t* self)
{
    static const auto next = sofiaFunction<void (*)(tport_t*)>("tport_recv_event");
    if (next)
        next(self);
    if (isTlsConnection(self))
        armTlsTimer(self);
}

// A connection is freed: its timer goes first.
extern "C" VT_API void tport_zap_secondary(tport_t* self)
{
    forgetTlsTimer(self);
    static const auto next = sofiaFunction<void (*)(tport_t*)>("tport_zap_secondary");
    if (next)
        next(self);
}

// sofia stops reading a connection here after a message that ends its framing (a line that is no header, a
// message too large); it has already marked the connection shut for reading.
extern "C" VT_API int tport_stall(tport_t* self)
{
    if (isStreamConnection(self) && tport_is_shutdown(self)) {
        closeBroken(self);
        return 0;
    }
    static const auto next = sofiaFunction<int (*)(tport_t*)>("tport_stall");
    return next ? next(self) : -1;
}

// Hands a received message to the stack. A message cut short by the receive limit is not passed on: its
// headers may be whole while its body is not, and sofia would take it as the answer it waits for.
extern "C" VT_API void tport_deliver(tport_t* self, msg_t* msg, msg_t* following, tport_compressor_t* compressor,
    su_time_t now)
{
    if (isStreamConnection(self) && msg && msg_get_flags(msg, MSG_FLG_TIMEOUT)) {
        msg_destroy(msg);
        cutShort = self;
        return;
    }
    static const auto next
        = sofiaFunction<void (*)(tport_t*, msg_t*, msg_t*, tport_compressor_t*, su_time_t)>("tport_deliver");
    if (next)
        next(self, msg, following, compressor, now);
    else
        msg_destroy(msg);
}

// The receive-limit timer of a connection; when it has dropped an incomplete message, the connection is
// closed once sofia's timer code is done with it.
extern "C" VT_API void tport_recv_timeout_timer(tport_t* self, su_time_t now)
{
    static const auto next = sofiaFunction<void (*)(tport_t*, su_time_t)>("tport_recv_timeout_timer");
    cutShort = nullptr;
    if (next)
        next(self, now);
    if (cutShort == self && isStreamConnection(self))
        closeBroken(self);
    cutShort = nullptr;
}
