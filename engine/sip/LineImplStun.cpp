// The line's side of the STUN checks of its public address.
#include "engine/sip/LineImpl.h"

#include "engine/api/IBizCallFactory.h"

#include <algorithm>

using MTObjects::THolder;

namespace {

// The next check without a listener to ask.
constexpr int kIntervalWithoutListener = 30;
// The longest interval that the dialog thread's timers hold, in seconds (milliseconds in 32 bits).
constexpr int kLongestInterval = 4294967;

} // namespace

void LineImpl::RefreshPublicAddress()
{
    if (params_.stunServer.empty()) {
        THolder<IGlobals> globals;
        GetBizCallFactory()->GetGlobals(&globals);
        if (!globals.IsNullOrInvalid())
            params_.stunServer = globals->GetStunServer();
    }
    if (params_.skipPublicAddressCheck)
        return;
    // The server text is read, and a name looked up, by each check.
    stunChecks_->Start();
}

void LineImpl::OnStunSuccess(const char* ip, int port)
{
    if (params_.skipPublicAddressCheck) {
        profile_->ClearOverrideHostAndPort();
    } else {
        const bool addressKnown = profile_->OverrideHostAndPort().has_value();
        SipUri address;
        address.host = ip;
        address.port = port;
        profile_->SetOverrideHostAndPort(address);
        // The registration that Register refused for want of a public address.
        if (!addressKnown && registrationRequested_)
            Register();
    }
    THolder<ILineListener> listener = listener_;
    ScheduleStunCheck(listener.IsNullOrInvalid() ? kIntervalWithoutListener
                                                 : listener->OnPublicAddress(THolder<ILine>(this), ip, port));
}

void LineImpl::OnStunFailure()
{
    THolder<ILineListener> listener = listener_;
    ScheduleStunCheck(listener.IsNullOrInvalid() ? kIntervalWithoutListener
                                                 : listener->OnPublicAddressFailed(THolder<ILine>(this)));
}

void LineImpl::ScheduleStunCheck(int seconds)
{
    if (params_.skipPublicAddressCheck || seconds < 1)
        return;
    stunChecks_->Next(static_cast<unsigned>(std::min(seconds, kLongestInterval)) * 1000u);
}
