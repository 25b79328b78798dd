#pragma once

#include "engine/api/ICall.h"
#include "engine/api/ICallListener.h"
#include "engine/api/LineParams.h"
#include "engine/sip/ISIPCall.h"
#include "engine/sip/Sofia.h"

#include <optional>
#include <string>

// What the parts of the invite-session handler (new INVITEs, responses to ours, in-dialog requests) share.
namespace ishandler {

using MTObjects::THolder;

inline const char* const kLogFile = ".\\ISHandler";

enum class SdpBody { None, Usable, Refused };

THolder<ICall> callOf(ISIPCall& sip);

THolder<IRTPCall> rtpOf(ISIPCall& sip);

THolder<ICallListener> listenerOf(const THolder<ICall>& call);

void notify(ISIPCall& sip, void (ICallListener::*event)(THolder<ICall>));

LineParams paramsOf(const THolder<ICall>& call, THolder<ILine>* lineOut = nullptr);

// The SDP of a message: none, one that reads, or one refused (not SDP, too large, malformed).
SdpBody sdpOf(const sip_t* sip, std::optional<SdpSession>* out, int* refusal);

// Where the offer of a request without one is made from: the host of the call's own From.
std::string ownHost(ISIPCall& call);

// The call's session is over: its end state, OnEnded, and its media closed.
void endCall(ISIPCall& call);

} // namespace ishandler
