#include "engine/sip/TickDeferral.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The user agent's tick.
constexpr su_duration_t kTickMs = 1000;
// The library's own longest deferral: an idle stack wakes this often at most.
constexpr su_duration_t kLongestDeferralMs = 15000;
// The user agent refreshes a lifetime of L seconds at the latest L/4 before it ends (30 s for lifetimes
// between 90 s and 300 s): the deferral takes a third of that.
constexpr unsigned long kLifetimeShare = 12;
// After an early wake-up, how long past the tick's next second the deferrable timers are kept on time.
constexpr su_duration_t kPastTickMs = 250;
// While the user agent shuts down: how late its tick may run.
constexpr su_duration_t kStopDeferralMs = 20;

// The shortest lifetime, in seconds, that the event's message grants a registration, subscription or
// session of ours; 0 when it grants none.
unsigned long grantedLifetime(const NuaEvent& event, bool owned)
{
    const sip_t* sip = event.sip;
    if (!sip)
        return 0;
    unsigned long shortest = 0;
    auto take = [&shortest](unsigned long seconds) {
        if (seconds > 0 && (shortest == 0 || seconds < shortest))
            shortest = seconds;
    };
    const bool answerGranted = event.status >= 200 && event.status < 300;
    if (answerGranted && (event.event == nua_r_register || event.event == nua_r_subscribe)) {
        if (sip->sip_expires)
            take(sip->sip_expires->ex_delta);
        for (const sip_contact_t* m = sip->sip_contact; m; m = m->m_next) {
            if (m->m_expires)
                take(std::strtoul(m->m_expires, nullptr, 10));
        }
    }
    if (owned && event.event == nua_i_notify && sip->sip_subscription_state
        && sip->sip_subscription_state->ss_expires)
        take(std::strtoul(sip->sip_subscription_state->ss_expires, nullptr, 10));
    if (sip->sip_session_expires)
        take(sip->sip_session_expires->x_delta);
    return shortest;
}

} // namespace

bool TickDeferral::Start(su_root_t* root)
{
    root_ = root;
    first_ = su_timer_create(su_root_task(root), 0);
    if (!first_ || su_timer_deferrable(first_, 1) != 0)
        return false;
    if (su_root_add_prepoll(root, PrepollCallback, this) != 0)
        return false;
    prepoll_ = true;
    idleDeferralMs_ = kLongestDeferralMs;
    Defer(idleDeferralMs_);
    waitMs_ = idleDeferralMs_;
    lastPass_ = su_now();
    return true;
}

void TickDeferral::Stop()
{
    if (prepoll_)
        su_root_remove_prepoll(root_);
    prepoll_ = false;
    su_timer_destroy(first_);
    first_ = nullptr;
}

void TickDeferral::OnEvent(const NuaEvent& event, bool owned)
{
    const unsigned long lifetime = grantedLifetime(event, owned);
    if (lifetime == 0)
        return;
    const su_duration_t bound = static_cast<su_duration_t>(std::clamp<unsigned long>(
        std::min<unsigned long>(lifetime, 86400) * 1000 / kLifetimeShare, kTickMs, kLongestDeferralMs));
    // Taken by the loop when this pass's deferrable timers are due (every pass).
    if (bound < idleDeferralMs_)
        idleDeferralMs_ = bound;
}

void TickDeferral::Stopping()
{
    stopping_ = true;
    Defer(kStopDeferralMs);
}

void TickDeferral::Defer(su_duration_t milliseconds)
{
    deferralMs_ = milliseconds;
    su_root_set_max_defer(root_, milliseconds);
}

// Each pass of the loop starts here, before its messages and timers: our timer is set to the earliest
// moment there is, so that it runs before any other deferrable timer that is due.
void TickDeferral::OnPassStart()
{
    // The loop took the deferral for this pass's wait before this call.
    passDeferralMs_ = deferralMs_;
    if (first_ && !finished_)
        su_timer_set_at(first_, DueCallback, this, su_time_t {0, 0});
}

void TickDeferral::OnDeferrablesDue()
{
    if (finished_)
        return;
    su_timer_queue_t* const deferrables = su_task_deferrable(su_root_task(root_));
    su_time_t now = su_now();
    su_duration_t nextDue = SU_WAIT_FOREVER;
    int ran = su_timer_expire(deferrables, &nextDue, now);
    if (ran > 0) {
        // Counted from when they have run, with the timers they armed.
        now = su_now();
        nextDue = SU_WAIT_FOREVER;
        ran += su_timer_expire(deferrables, &nextDue, now);
    }

    const bool kickPass = kickPass_;
    kickPass_ = false;
    const bool waitedInFull = su_duration(now, lastPass_) >= waitMs_ - 1;
    lastPass_ = now;
    waitMs_ = passDeferralMs_;
    // Woken early by something else while the tick was not yet due: whatever woke the stack may have made
    // a refresh due at once, which the tick sends at its next second.
    if (ran == 0 && !kickPass && !waitedInFull)
        keepTickUntil_ = su_time_add(now, kTickMs + kPastTickMs);

    // While the tick is kept close the stack wakes for the next deferrable timer due before the tick has
    // had its chance, counted again at every pass: the tick, and whatever the wake-up's work or a timer
    // that ran armed meanwhile (a connection's timers when it closes). A timer due later, such as the tick
    // of the second after, waits as when idle. The wait counts whole milliseconds, rounded down: one more
    // wakes the stack once the timer is due rather than just before, where the loop would spin until it is.
    const bool keptClose = nextDue >= 0 && su_time_cmp(su_time_add(now, nextDue), keepTickUntil_) <= 0;
    const su_duration_t deferral = stopping_ ? kStopDeferralMs
        : keptClose                          ? std::min<su_duration_t>(nextDue + 1, idleDeferralMs_)
                                             : idleDeferralMs_;
    const su_duration_t pending = deferralMs_;
    if (deferral != pending)
        Defer(deferral);
    // This pass's wait was computed before, from the deferral then: look again at once when timers ran
    // (with those they armed) or the stack must wake sooner. A longer deferral needs no look: the wait
    // merely ends early, at a pass that counts as having waited in full.
    if ((ran > 0 || deferral < pending) && !kickPending_)
        Kick();
}

void TickDeferral::Kick()
{
    su_msg_r msg = SU_MSG_R_INIT;
    if (su_msg_create(msg, su_root_task(root_), su_root_task(root_), KickCallback, sizeof(TickDeferral*)) != 0)
        return;
    TickDeferral* self = this;
    std::copy_n(reinterpret_cast<const char*>(&self), sizeof self, static_cast<char*>(su_msg_data(msg)));
    if (su_msg_send(msg) == 0)
        kickPending_ = true;
}

void TickDeferral::PrepollCallback(void* self, su_root_t*) { static_cast<TickDeferral*>(self)->OnPassStart(); }

void TickDeferral::DueCallback(Stack*, su_timer_t*, su_timer_arg_t* self)
{
    static_cast<TickDeferral*>(self)->OnDeferrablesDue();
}

void TickDeferral::KickCallback(Stack*, su_msg_r msg, su_msg_arg_t*)
{
    TickDeferral* self = nullptr;
    std::copy_n(static_cast<const char*>(su_msg_data(msg)), sizeof self, reinterpret_cast<char*>(&self));
    self->kickPending_ = false;
    self->kickPass_ = true;
}
