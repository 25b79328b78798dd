/*
 * Feeds Skype call status changes into the call bridge and ends bridged calls in bulk. Each status
 * runs through the event gate, the same gate the PBX handlers and call placements use. It is then
 * sorted into new, ended, in-progress and held groups, while transfer and unknown states only set
 * the channel's state. The bulk enders first take every record out of the call list, so later
 * events for those calls find no record, and only then hang up the legs the records hold.
 */
#include "channel/bridge/CallBridge.h"

#include "channel/bridge/CallEndCodes.h"
#include "channel/state/GateMonMsg.h"
#include "channel/audio/SoundBridges.h"
#include "common/FileLogger.h"
#include "skype/protocol/SkypeProtocol.h"

#include <thread>

using MTObjects::THolder;

CCallBridge::CCallBridge(ICallBridgeSkypeSide& skype, IPbxCallPlacer& pbx, ISlaveChannels* slaves)
    : m_skype(skype), m_pbx(pbx), m_slaves(slaves)
{
}

void CCallBridge::dispatchCallStatus(const THolder<ISkypeCall>& call, long status)
{
    if (!call)
        return;
    // The holder is captured by value, so the call stays alive until the gate runs the handler.
    m_gate.run([this, call, status] { handleCallStatus(call, status); });
}

void CCallBridge::handleCallStatus(const THolder<ISkypeCall>& call, long status)
{
    const long id = call->GetCallId();
    switch (status) {
    case skypeproto::kCallUnplaced:
    case skypeproto::kCallRouting:
    case skypeproto::kCallRinging:
        onSkypeCallNew(call);
        break;
    case skypeproto::kCallFailed:
    case skypeproto::kCallFinished:
    case skypeproto::kCallMissed:
    case skypeproto::kCallRefused:
    case skypeproto::kCallBusy:
    case skypeproto::kCallCancelled:
    case skypeproto::kCallUnknown:
        onSkypeCallEnded(call, status);
        break;
    case skypeproto::kCallInProgress:
        onSkypeCallInProgress(call);
        break;
    case skypeproto::kCallOnHold:
        // Plain on-hold only reports the state; local and remote hold also go to onSkypeCallHeld,
        // which may hold the PBX leg.
        m_skype.setState(GMS_ON_HOLD, nullptr);
        break;
    case skypeproto::kCallLocalHold:
    case skypeproto::kCallRemoteHold:
        onSkypeCallHeld(call);
        break;
    case skypeproto::kCallTransferring:
        logger()->log(CFileLogger::info, "Call (skypeid %ld) in transfer", id);
        m_skype.setState(GMS_TRANSFERRING, nullptr);
        break;
    case skypeproto::kCallTransferred:
        logger()->log(CFileLogger::info, "Call (skypeid %ld) has been transferred", id);
        m_skype.refreshBalance();
        m_skype.setState(GMS_TRANSFERRED, nullptr);
        break;
    default:
        logger()->log(CFileLogger::info, "Call (skypeid %ld) is in an UNKNOWN state, considering on hook", id);
        m_skype.setState(GMS_ON_HOOK, nullptr);
        break;
    }
}

bool CCallBridge::hasCalls() { return !m_calls.empty(); }

void CCallBridge::endAllPbxCalls(int sipCode)
{
    for (const auto& record : m_calls.takeAll()) {
        if (record->pbxCall)
            record->pbxCall->Hangup(sipCode);
    }
}

void CCallBridge::disconnectAll()
{
    // Every Skype leg is ended before any PBX leg, and each end is followed by the pause, which is
    // 1000 ms unless it was set otherwise.
    const auto records = m_calls.takeAll();
    for (const auto& record : records) {
        if (!record->skypeCall)
            continue;
        try {
            record->skypeCall->HangUp();
            std::this_thread::sleep_for(m_disconnectPause);
        } catch (const SkypeException& failure) {
            logger()->log(CFileLogger::error, "Exception: failed to disconnect Skype call: %s", failure.what());
        }
    }
    for (const auto& record : records) {
        if (record->pbxCall.IsNullOrInvalid())
            continue;
        // A call that still rings is refused; the others get their BYE or CANCEL.
        if (record->pbxCall->Hangup(pbxRefusalCode(200)))
            std::this_thread::sleep_for(m_disconnectPause);
        else
            logger()->log(CFileLogger::error, "Exception: failed to disconnect SIP call");
    }
}

void CCallBridge::attachSoundBridges(const THolder<ICall>& call)
{
    // The global function is named explicitly; the unqualified name would call this member again.
    if (call)
        ::attachSoundBridges(*call);
}
