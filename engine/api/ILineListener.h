#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/EngineObjectCount.h"
#include "engine/api/ICall.h"
#include "engine/api/ILine.h"

// Filled by the presence and tunnel handlers; a listener sees them only during the call.
struct PresenceTuple;
struct TunnelRecord;

// Events of a line, implemented by the channel core. The engine calls it on the dialog thread.
class ILineListener : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void OnRegistered(MTObjects::THolder<ILine> line) = 0;
    virtual void OnRegistrationFailed(MTObjects::THolder<ILine> line, int sipCode) = 0;
    // After a successful registration: whether the 200 OK listed more than one Contact.
    virtual void OnRegistrationContacts(MTObjects::THolder<ILine> line, bool several) = 0;
    virtual void OnNewCall(MTObjects::THolder<ILine> line, MTObjects::THolder<ICall> call) = 0;
    // One tuple of a presence NOTIFY, then OnPresenceUpdateDone after the last one.
    virtual void OnPresenceTuple(const PresenceTuple* tuple) = 0;
    virtual void OnPresenceUpdateDone() = 0;
    virtual void OnTunnelTerminated(const TunnelRecord* tunnel) = 0;
    // A presence or message-waiting subscription to that user has ended.
    virtual void OnSubscriptionTerminated(const char* user) = 0;
    virtual void OnMessageWaiting(int newCount, int oldCount) = 0;
    // A make-call request from an out-of-dialog NOTIFY.
    virtual void OnMakeCallRequest(const char* source, const char* destination) = 0;
    virtual void OnTunnelInfo(const TunnelRecord* tunnel) = 0;
    // STUN found (or failed to find) the public address of the SIP socket; the answer is the number
    // of seconds until the next check, below 1 for none.
    virtual int OnPublicAddress(MTObjects::THolder<ILine> line, const char* mappedAddress, int mappedPort) = 0;
    virtual int OnPublicAddressFailed(MTObjects::THolder<ILine> line) = 0;

protected:
    ~ILineListener() override = default;

private:
    EngineObjectCount objectCount{EngineObjectKind::LineListener};
};
