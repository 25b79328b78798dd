// The deferral of the stack's deferrable timers, on a bare sofia root: after an early wake-up, the deferrable
// timers armed meanwhile run when they are due, not at the root's longest deferral.
#include "engine/sip/TickDeferral.h"

#include <gtest/gtest.h>

namespace {

constexpr su_duration_t kEarlyWakeMs = 100;
constexpr su_duration_t kFirstDueMs = 300;
constexpr su_duration_t kArmedAfterMs = 200;
// The root's longest deferral is 15 s: a timer left to it would run long after this.
constexpr su_duration_t kGiveUpMs = 5000;
// How late the armed timer may run on a loaded computer, far below the longest deferral.
constexpr su_duration_t kLatenessMs = 1000;

enum class ArmedBy { TheEarlyWakeUp, ADeferrableThatRan };

struct TickRig {
    su_root_t* root = nullptr;
    TickDeferral deferral;
    ArmedBy armedBy {};
    su_timer_t* early = nullptr;
    su_timer_t* first = nullptr;
    su_timer_t* armed = nullptr;
    su_timer_t* giveUp = nullptr;
    su_time_t armedDue {0, 0};
    su_time_t armedRan {0, 0};

    void Arm(su_duration_t inMs)
    {
        armedDue = su_time_add(su_now(), inMs);
        su_timer_set_at(armed, ArmedRan, this, armedDue);
    }

    static su_timer_t* Deferrable(su_root_t* root)
    {
        su_timer_t* t = su_timer_create(su_root_task(root), 0);
        su_timer_deferrable(t, 1);
        return t;
    }
    static void EarlyWake(Stack*, su_timer_t*, su_timer_arg_t* arg)
    {
        auto* rig = static_cast<TickRig*>(arg);
        if (rig->armedBy == ArmedBy::TheEarlyWakeUp)
            rig->Arm(kFirstDueMs - kEarlyWakeMs + kArmedAfterMs);
    }
    static void FirstRan(Stack*, su_timer_t*, su_timer_arg_t* arg) { static_cast<TickRig*>(arg)->Arm(kArmedAfterMs); }
    static void ArmedRan(Stack*, su_timer_t*, su_timer_arg_t* arg)
    {
        auto* rig = static_cast<TickRig*>(arg);
        rig->armedRan = su_now();
        su_root_break(rig->root);
    }
    static void GiveUp(Stack*, su_timer_t*, su_timer_arg_t* arg) { su_root_break(static_cast<TickRig*>(arg)->root); }
};

class TickDeferralArmedTimer : public ::testing::TestWithParam<ArmedBy> {};

TEST_P(TickDeferralArmedTimer, RunsWhenDueAfterAnEarlyWakeUp)
{
    ASSERT_EQ(su_init(), 0);
    TickRig rig;
    rig.armedBy = GetParam();
    rig.root = su_root_create(nullptr);
    ASSERT_NE(rig.root, nullptr);
    ASSERT_TRUE(rig.deferral.Start(rig.root));

    // Something other than a deferrable timer wakes the stack (a command, a socket); a deferrable timer
    // (the user agent's tick) is due soon after.
    rig.early = su_timer_create(su_root_task(rig.root), kEarlyWakeMs);
    rig.first = TickRig::Deferrable(rig.root);
    rig.armed = TickRig::Deferrable(rig.root);
    rig.giveUp = su_timer_create(su_root_task(rig.root), kGiveUpMs);
    su_timer_set(rig.early, TickRig::EarlyWake, &rig);
    if (rig.armedBy == ArmedBy::ADeferrableThatRan)
        su_timer_set_at(rig.first, TickRig::FirstRan, &rig, su_time_add(su_now(), kFirstDueMs));
    su_timer_set(rig.giveUp, TickRig::GiveUp, &rig);

    su_root_run(rig.root);
    rig.deferral.Finished();
    // The armed timer broke the loop from inside the pass that ran it, and that pass then posted its kick:
    // a message still queued holds a reference to the root's port, so it is delivered before the root goes.
    su_root_step(rig.root, 0);

    ASSERT_NE(rig.armedRan.tv_sec, 0u) << "the armed timer had not run after " << kGiveUpMs << " ms";
    const su_duration_t late = su_duration(rig.armedRan, rig.armedDue);
    EXPECT_GE(late, 0);
    EXPECT_LT(late, kLatenessMs);

    for (su_timer_t* t : {rig.early, rig.first, rig.armed, rig.giveUp})
        su_timer_destroy(t);
    rig.deferral.Stop();
    su_root_destroy(rig.root);
    su_deinit();
}

INSTANTIATE_TEST_SUITE_P(ArmedBy, TickDeferralArmedTimer,
    ::testing::Values(ArmedBy::TheEarlyWakeUp, ArmedBy::ADeferrableThatRan),
    [](const ::testing::TestParamInfo<ArmedBy>& param) {
        return std::string(param.param == ArmedBy::TheEarlyWakeUp ? "TheEarlyWakeUp" : "ADeferrableThatRan");
    });

} // namespace
