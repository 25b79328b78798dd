#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/CallInfo.h"
#include "engine/api/ICall.h"
#include "engine/api/LineParams.h"

#include <list>

class ILineListener;
class ICallListener;
class IContentHandlerFactory;
class ISoundCapture;
class ISoundPlayer;
struct TunnelRecord;

// One SIP account of the engine, as the channel core sees it. Register and Unregister do their work on
// the dialog thread: called from any other thread they post themselves there and return true at once.
class ILine : public virtual MTObjects::MTReferencedTypeBase {
public:
    // Stores a copy and configures the line's user profile; call it before Register, not while the line
    // has a registration.
    virtual void SetParams(const LineParams& params) = 0;
    virtual void GetParams(LineParams* params) = 0;
    virtual bool Register() = 0;
    virtual bool Unregister() = 0;
    virtual bool IsRegistered() = 0;
    virtual bool IsRegistrationRequested() = 0;
    // Outgoing calls, on the caller's thread: the RTP session opens here and the INVITE is posted to the
    // dialog thread. The call listener is the given one, else the line's default, else the engine's.
    // On failure the out holder is emptied. MakeCall sends with its own From.
    virtual void MakeCall(MTObjects::THolder<ICall>* out, const char* from, const char* to,
                          MTObjects::THolder<ICallListener> listener) = 0;
    virtual void MakeCallTo(MTObjects::THolder<ICall>* out, const char* to,
                            MTObjects::THolder<ICallListener> listener) = 0;
    // The INVITE carries a Replaces header naming `replaces`.
    virtual void MakeReplacingCall(MTObjects::THolder<ICall>* out, const char* to, const char* replaces,
                                   MTObjects::THolder<ICallListener> listener) = 0;
    virtual void GetIntList(std::list<int>* out) = 0;
    virtual void GetListener(MTObjects::THolder<ILineListener>* out) = 0;
    virtual void SetListener(MTObjects::THolder<ILineListener> listener) = 0;
    virtual void SetCallListener(MTObjects::THolder<ICallListener> listener) = 0;
    virtual void SetContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory> factory) = 0;
    // Forwards to the factory when one is set and valid; otherwise the out holders stay as they are.
    virtual void CreateContentHandlers(MTObjects::THolder<ISoundCapture>* capture,
                                       MTObjects::THolder<ISoundPlayer>* player, CallInfo info) = 0;
    // Subscriptions to another user's presence and to the line's own message-waiting state. Called off the
    // dialog thread they post themselves there. What the NOTIFYs report reaches the line's listener; a
    // second subscription of the same line to the same user is not made. useTcp: the SUBSCRIBE goes to the
    // outbound proxy over TCP unless the proxy names TLS.
    virtual void SubscribePresence(const char* user, int seconds, bool useTcp) = 0;
    virtual void UnsubscribePresence(const char* user) = 0;
    virtual void SubscribeMessageWaiting(int seconds, bool useTcp) = 0;
    virtual void UnsubscribeMessageWaiting() = 0;
    // Sends the record's command to the tunnel service at host:port ("127.0.0.1" when host is empty or
    // null) as a "tunnel-info" subscription; the service's answers arrive as ILineListener::OnTunnelInfo,
    // the tunnel's end as OnTunnelTerminated. The record is copied at the call, so the caller may free it at
    // once; its address names the tunnel, and a further command with the same address replaces the
    // tunnel's subscription. Called off the dialog thread it posts itself there. Nothing happens while the
    // engine is stopped.
    virtual void SendTunnelCommand(const TunnelRecord* record, int port, const char* host) = 0;
    // Starts a STUN check of the public address of the engine's SIP socket, for a line whose parameters ask
    // for one, on the caller's thread (the STUN server's name is looked up here). The result arrives on the
    // dialog thread as ILineListener::OnPublicAddress or OnPublicAddressFailed, and further checks follow as
    // the listener answers.
    virtual void RefreshPublicAddress() = 0;

protected:
    ~ILine() override = default;
};
