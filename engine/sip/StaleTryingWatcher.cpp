/*
 * Posts a delayed engine command that, when due, finds the dialog set's call and hangs it up with
 * 486 if it is still new.
 */
#include "engine/sip/StaleTryingWatcher.h"

#include "engine/sip/DialogThread.h"
#include "engine/sip/ISHandler.h"

void StaleTryingWatcher::Arm(std::uint32_t dialogSet, unsigned delayMs)
{
    PostEngineCommandDelayed(MTObjects::THolder<IEngineCommand>(new StaleTryingWatcher(dialogSet)), delayMs);
}

void StaleTryingWatcher::Execute()
{
    MTObjects::THolder<ISIPCall> sipCall = CallRegistry().Find(dialogSet_);
    if (sipCall.IsNullOrInvalid())
        return;
    MTObjects::THolder<ICall> call;
    sipCall->GetCall(&call);
    // A call in any state other than new is left as it is, and so is a call that is missing or
    // invalid.
    if (!call.IsNullOrInvalid() && call->GetState() == CallStateNew)
        call->Hangup(486);
}
