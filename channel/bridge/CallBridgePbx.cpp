// The call bridge's handlers of the PBX call events.

#include "channel/bridge/CallBridge.h"

#include "channel/state/GateMonMsg.h"
#include "common/FileLogger.h"
#include "skype/protocol/SkypeProtocol.h"

using MTObjects::THolder;

namespace {

// These are the codes passed to Hangup when a PBX call offered to the channel is refused for each
// of the reasons below.
constexpr int kRefusedOnMaster = 600;
constexpr int kNoSkypeUser = 480;
constexpr int kNoSkypeCall = 480;
// Routing and ringing both count as a Skype call not yet answered.
bool stillRinging(long skypeState)
{
    return skypeState == skypeproto::kCallRouting || skypeState == skypeproto::kCallRinging;
}

} // namespace

void CCallBridge::onPbxCallRinging(const THolder<ICall>& call)
{
    // Null calls are dropped here; the rest are handled later through the gate, on whatever thread
    // runs it.
    if (call)
        m_gate.run([this, call] { pbxCallRinging(call); });
}

void CCallBridge::onPbxCallEstablished(const THolder<ICall>& call)
{
    if (call)
        m_gate.run([this, call] { pbxCallEstablished(call); });
}

void CCallBridge::onPbxCallHeld(const THolder<ICall>& call)
{
    if (call)
        m_gate.run([this, call] { pbxCallHeld(call); });
}

void CCallBridge::onPbxCallEnded(const THolder<ICall>& call)
{
    if (call)
        m_gate.run([this, call] { pbxCallEnded(call); });
}

// Refuses the PBX call or places a Skype call for it, and lists the record only when placing
// succeeds.
void CCallBridge::pbxCallRinging(const THolder<ICall>& call)
{
    logger()->log(CFileLogger::info, "Outbound call requested");
    std::string user;
    const bool accepted = m_skype.acceptedUser(&user);
    // The slave check comes before the accepted-user check, so a master with idle slaves refuses
    // with 600 even while no user is accepted; the accepted user's own name is excluded from the
    // slaves.
    if (m_skype.isMaster() && m_slaves && !m_slaves->listExcept(user).empty()) {
        logger()->log(CFileLogger::warning,
                      "Outbound call dropped, there are slave channels so outbound call through master is not allowed");
        call->Hangup(kRefusedOnMaster);
        return;
    }
    if (!accepted) {
        logger()->log(CFileLogger::warning, "Outbound call dropped, channel not connected to Skype yet");
        call->Hangup(kNoSkypeUser);
        return;
    }
    // Skype events of the new call that come before StartCall returns wait until its record is listed.
    CCallEventGate::Placement placement(m_gate);
    auto record = std::make_unique<CSkypeCall>();
    if (record->placeSkypeCall(m_skype.skypeRoot(), call))
        m_calls.append(std::move(record));
    else
        call->Hangup(kNoSkypeCall);
}

void CCallBridge::pbxCallEstablished(const THolder<ICall>& call)
{
    // The record is filled into a local snapshot, so changes to it never reach the list; state
    // changes go through m_calls.setState.
    CSkypeCall record;
    if (!m_calls.findByPbxCall(call.Get(), &record))
        return;
    const int pbxState = call->GetState();
    try {
        const long skypeState = record.skypeCall->GetCallState();
        // An inbound Skype call that still rings is answered and the function returns before the
        // talking state is set; that state follows on later events.
        if (!record.outgoing && stillRinging(skypeState)) {
            // The PBX answered the Skype caller's call.
            record.provideAudioPorts();
            logger()->log(CFileLogger::info, "Call (skypeid %ld) answered", record.skypeId);
            record.skypeCall->Answer();
            return;
        }
        // Example: for an outgoing record the text reads "<remote display name> talks to <called
        // user>"; for an incoming one it reads "<from> talks to <remote user>".
        if (pbxState == CallStateConnected) {
            CallInfo info;
            call->GetCallInfo(&info);
            const std::string text = record.outgoing ? info.remoteDisplayName + " talks to " + info.calledUser
                                                     : record.from + " talks to " + info.remoteUser;
            m_skype.setState(GMS_TALKING, text.c_str());
        }
        // The PBX resumed a call it had held: so does the Skype leg, whichever side placed the call.
        if (record.state == CSkypeCall::kHeldForPbx && skypeState == skypeproto::kCallLocalHold) {
            record.skypeCall->Unhold();
            m_calls.setState(call.Get(), 0);
        }
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to pass PBX answer to Skype call (skypeid %ld): %s",
                      record.skypeId, failure.what());
    }
}

void CCallBridge::pbxCallHeld(const THolder<ICall>& call)
{
    CSkypeCall record;
    if (!m_calls.findByPbxCall(call.Get(), &record))
        return;
    try {
        // Only a Skype call in progress is held; any other state leaves both the record and the
        // call unchanged.
        if (record.skypeCall->GetCallState() != skypeproto::kCallInProgress)
            return;
        // The mark is stored before Hold, so it is already in the list when the Skype hold's own
        // events are handled.
        m_calls.setState(call.Get(), CSkypeCall::kHeldForPbx);
        record.skypeCall->Hold();
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to hold Skype call (skypeid %ld): %s", record.skypeId,
                      failure.what());
    }
}

void CCallBridge::pbxCallEnded(const THolder<ICall>& call)
{
    // Taking the record out means a later Skype end event for this call finds nothing and is
    // logged as ended by the caller.
    const auto record = m_calls.takeByPbxCall(call.Get());
    if (!record)
        return;
    try {
        // The record has already been removed, so when the call rings again onSkypeCallNew no
        // longer knows its id and places a fresh PBX call.
        if (!record->outgoing && m_queueBehavior.load() && stillRinging(record->skypeCall->GetCallState())) {
            // Left ringing in the client's queue: its next ringing event bridges it again.
            return;
        }
        record->skypeCall->HangUp();
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to hang up Skype call (skypeid %ld): %s",
                      record->skypeId, failure.what());
    }
}

void CCallBridge::sendDtmfToSkype(const THolder<ICall>& call, const std::string& digit)
{
    CSkypeCall record;
    // A null call and an unknown call are both logged and ignored.
    if (!call || !m_calls.findByPbxCall(call.Get(), &record)) {
        logger()->log(CFileLogger::error, "Could not find matching Skype call to send DTMF char");
        return;
    }
    // The digit is handed to the digit sender, which gets its own holder of the Skype call and its
    // id.
    m_digits.post(record.skypeCall, record.skypeId, digit);
}
