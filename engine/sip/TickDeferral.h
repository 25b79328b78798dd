#pragma once

#include "engine/sip/Sofia.h"

// The user agent's one-second tick only starts due refreshes (whole seconds) and advances its shutdown, so
// it is made deferrable and an idle stack sleeps: a deferrable timer runs when the stack wakes anyway, at
// the latest after the root's longest deferral. This keeps the rest on time:
// - The loop computes its wait before the deferrable timers run, so a timer that one of them arms (the
//   retransmission of a refresh the tick sends, a delayed command that the tick lets run) would wait for
//   the next wake-up. Here one deferrable timer of ours is set before every pass to run first; it runs the
//   other due deferrable timers itself, and when any ran it posts a message to the root, which makes the
//   loop look again at once with those timers counted.
// - The longest deferral is a third of the least margin the user agent leaves before a lifetime granted
//   to us ends (it refreshes a quarter of the lifetime early, at least 30 s), so a refresh comes late by
//   that third at most and never after the grant ends.
// - A network event can make a refresh due at once (the registrar's connection closes, a subscription is
//   deactivated): when the stack wakes for something else before the tick is due, it then wakes for each
//   deferrable timer that falls due before the tick has had the chance to run (within its next second and
//   a quarter), when it is due: the tick itself, and the timers that the wake-up's work or the tick arm
//   meanwhile (a closed connection's). It wakes for those alone, not on a fixed short deferral: a
//   registration retried while the network is down wakes the stack early every few seconds.
// - While the user agent shuts down, its tick runs close to its second, so a stop is as fast as before.
// Dialog thread only.
class TickDeferral {
public:
    // Before the user agent is created, so that its tick is counted from the start.
    bool Start(su_root_t* root);
    // Before the root goes; the loop no longer runs.
    void Stop();
    // Lowers the longest deferral to suit the lifetimes that this event grants.
    void OnEvent(const NuaEvent& event, bool owned);
    // The user agent shuts down.
    void Stopping();
    // The loop is about to end: nothing more is run or posted.
    void Finished() { finished_ = true; }

private:
    void OnPassStart();
    void OnDeferrablesDue();
    void Kick();
    void Defer(su_duration_t milliseconds);

    static void PrepollCallback(void* self, su_root_t* root);
    static void DueCallback(Stack* magic, su_timer_t* timer, su_timer_arg_t* self);
    static void KickCallback(Stack* magic, su_msg_r msg, su_msg_arg_t* data);

    su_root_t* root_ = nullptr;
    su_timer_t* first_ = nullptr;
    bool prepoll_ = false;
    su_duration_t idleDeferralMs_ = 0;
    su_duration_t deferralMs_ = 0;
    // The deferral the loop took for this pass's wait, and for the wait that ended at this pass.
    su_duration_t passDeferralMs_ = 0;
    su_duration_t waitMs_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
    bool kickPending_ = false;
    bool kickPass_ = false;
    su_time_t lastPass_ {0, 0};
    su_time_t keepTickUntil_ {0, 0};
};
