// The call bridge's handlers of the Skype call events.

#include "channel/bridge/CallBridge.h"

#include "channel/bridge/CallEndCodes.h"
#include "channel/state/GateMonMsg.h"
#include "common/FileLogger.h"
#include "engine/api/DtmfEvents.h"

#include <thread>

using MTObjects::THolder;

namespace {

// The tone length, in milliseconds, given to SendDTMF for each digit.
constexpr int kSkypeDigitMs = 200;
// The client needs a moment after a transfer before the original call can be hung up.
constexpr auto kTransferSettle = std::chrono::milliseconds(100);
// Without an answer from the client an unknown end reason is taken.
constexpr long kReasonNotKnown = -1;

// Kinds 0 and 2 count as calls coming in; any other kind is treated as a call started in the
// client.
bool incomingKind(long kind) { return kind == 0 || kind == 2; }

// "0" to "9", "*" and "#" as DTMF events; -1 for anything else.
int digitEvent(const std::string& digit)
{
    // Only the first character counts: "12" gives 1, "a" gives -1.
    if (digit.empty())
        return -1;
    const char c = digit[0];
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '*')
        return dtmf::kEventStar;
    if (c == '#')
        return dtmf::kEventPound;
    return -1;
}

} // namespace

// Hangs up every active Skype call whose id has no record in the list. Without an automation
// object it does nothing; if listing the calls fails, nothing is ended; a failed hang-up is logged
// and the loop goes on.
void CCallBridge::endUnbridgedCalls()
{
    const THolder<ISkypeRoot> root = m_skype.skypeRoot();
    if (!root)
        return;
    std::vector<THolder<ISkypeCall>> calls;
    try {
        calls = root->GetActiveCalls();
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to list Skype calls: %s", failure.what());
        return;
    }
    for (const THolder<ISkypeCall>& call : calls) {
        const long id = call->GetCallId();
        CSkypeCall known;
        // The record's contents are not used; finding it is enough to leave the call alone.
        if (m_calls.findBySkypeId(id, &known))
            continue;
        try {
            logger()->log(CFileLogger::warning, "Call (skypeid %ld) is bridged by no one, hanging up", id);
            call->HangUp();
        } catch (const SkypeException& failure) {
            logger()->log(CFileLogger::error, "Exception: failed to end Skype call (skypeid %ld): %s", id,
                          failure.what());
        }
    }
}

// A known id only refreshes the state. An unknown call coming in is offered to a slave on the
// master, otherwise bridged to a new PBX call, and hung up when neither works.
void CCallBridge::onSkypeCallNew(const THolder<ISkypeCall>& call)
{
    const long id = call->GetCallId();
    CSkypeCall known;
    if (m_calls.findBySkypeId(id, &known)) {
        logger()->log(CFileLogger::info, "Call (skypeid %ld) identified, [%s] calls [%s]", id, known.from.c_str(),
                      known.to.c_str());
        // A call rings again: the state keeps naming the other party.
        m_skype.setState(known.outgoing ? GMS_CALLING : GMS_INCOMING_CALL, known.peer().c_str());
        return;
    }
    std::string partner;
    std::string display;
    long kind = 0;
    try {
        // A missing peer name or display name is tolerated and left empty, but a failure to read
        // the kind aborts without hanging up.
        try {
            partner = call->GetPeerName();
        } catch (const SkypeException&) {
            partner.clear();
        }
        try {
            display = call->GetPeerDisplayName();
        } catch (const SkypeException&) {
            display.clear();
        }
        if (display.empty())
            display = partner;
        kind = call->GetCallKind();
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to read Skype call (skypeid %ld): %s", id,
                      failure.what());
        return;
    }
    if (!incomingKind(kind)) {
        // A call the Skype user started in the client: nothing to bridge.
        logger()->log(CFileLogger::info, "Call (skypeid %ld) calling [%s]", id, partner.c_str());
        m_skype.setState(GMS_CALLING, partner.c_str());
        return;
    }
    // When no slave takes the call, the master falls through and bridges the call itself like any
    // other channel.
    if (m_skype.isMaster()) {
        logger()->log(CFileLogger::info, "Call (skypeid %ld) is about to be transferred to a slave channel", id);
        if (transferToSlave(call))
            return;
    }

    std::string user;
    THolder<ICall> pbxCall;
    {
        // PBX events of the new call that come before makeCall returns wait until its record is listed.
        CCallEventGate::Placement placement(m_gate);
        // Without an accepted user there is no PBX destination for the call.
        if (m_skype.acceptedUser(&user))
            pbxCall = m_pbx.makeCall(partner, display, user);
        if (pbxCall) {
            m_skype.setState(GMS_INCOMING_CALL, partner.c_str());
            logger()->log(CFileLogger::info, "Call (skypeid %ld) incoming from Skype account [%s]", id,
                          partner.c_str());
            auto record = std::make_unique<CSkypeCall>();
            // The record takes a fresh automation object, the PBX call and the Skype call; its
            // from field is set to the caller's Skype name.
            record->attach(m_skype.skypeRoot(), pbxCall, call);
            record->from = partner;
            m_calls.append(std::move(record));
            logger()->log(CFileLogger::info, "Call (skypeid %ld) is now established", id);
            return;
        }
    }
    // Reached when no user is accepted or makeCall returns an empty holder.
    logger()->log(CFileLogger::warning, "Call (skypeid %ld) failed to connect PBX on [%s], call dropped", id,
                  partner.c_str());
    try {
        call->HangUp();
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to hang up Skype call (skypeid %ld): %s", id,
                      failure.what());
    }
}

// Works out why the Skype call ended, ends its PBX leg with a code derived from that reason, and
// frees the channel once no call is bridged.
void CCallBridge::onSkypeCallEnded(const THolder<ISkypeCall>& call, long status)
{
    m_skype.refreshBalance();
    // Example: a busy call with no readable reason gives 486 from the status; a finished call with
    // reason 0 gives 200, which pbxRefusalCode turns into 480.
    long reason = kReasonNotKnown;
    try {
        reason = call->GetEndReason();
    } catch (const SkypeException& failure) {
        // The PBX leg must end all the same.
        logger()->log(CFileLogger::error, "Exception: failed to get Skype call end reason: %s", failure.what());
    }
    const SkypeCallEnd end = skypeCallEnd(status, reason);
    const long id = call->GetCallId();
    // No record means the PBX side already took the call out, or the call was never bridged.
    if (const auto record = m_calls.takeBySkypeId(id)) {
        // The code matters only to a PBX call that still rings, which must be refused, never accepted.
        record->pbxCall->Hangup(pbxRefusalCode(end.sipCode));
        logger()->log(CFileLogger::info, "Call (skypeid %ld) has been ended by Skype, reason: %s [%s]", id,
                      end.statusText, end.reasonText);
    } else {
        logger()->log(CFileLogger::info, "Call (skypeid %ld) has been ended by caller, reason: %s [%s]", id,
                      end.statusText, end.reasonText);
    }
    // The channel is free only when no other call is still bridged.
    if (m_calls.empty())
        m_skype.setState(GMS_ON_HOOK, nullptr);
}

// Passes a Skype answer or resume on to the PBX leg according to the PBX call's state; a call
// without a record is ignored.
void CCallBridge::onSkypeCallInProgress(const THolder<ISkypeCall>& call)
{
    const long id = call->GetCallId();
    CSkypeCall record;
    if (!m_calls.findBySkypeId(id, &record))
        return;
    try {
        switch (record.pbxCall->GetState()) {
        case CallStateLocalHeld:
            logger()->log(CFileLogger::info, "Call (skypeid %ld) removed hold", id);
            record.pbxCall->Unhold();
            break;
        case CallStateHolding:
            logger()->log(CFileLogger::info, "Call (skypeid %ld) removed hold by request", id);
            record.pbxCall->Unhold();
            break;
        // A PBX call still in the incoming state was offered by the PBX and is answered now that
        // the Skype callee has picked up.
        case CallStateIncoming:
            // The Skype callee has answered the PBX's call.
            record.provideAudioPorts();
            logger()->log(CFileLogger::info, "Call (skypeid %ld) now answers caller", id);
            if (record.pbxCall->Answer())
                logger()->log(CFileLogger::info, "Call (skypeid %ld) successfully answered", id);
            else
                logger()->log(CFileLogger::warning, "Call (skypeid %ld) failed to be answered", id);
            break;
        // On an already connected call this only reports the talking state, with the text "<from>
        // talks to <remote user>".
        case CallStateConnected: {
            CallInfo info;
            record.pbxCall->GetCallInfo(&info);
            const std::string text = record.from + " talks to " + info.remoteUser;
            m_skype.setState(GMS_TALKING, text.c_str());
            logger()->log(CFileLogger::info, "Call (skypeid %ld) established, [%s] talks to [%s]", id,
                          record.from.c_str(), info.remoteUser.c_str());
            break;
        }
        default:
            logger()->log(CFileLogger::error, "Call (skypeid %ld) established but not handled!", id);
            break;
        }
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to pass Skype call (skypeid %ld) on: %s", id,
                      failure.what());
    }
}

// The hold state is reported even for a call without a record; the PBX leg is held only while it
// is connected, so an already held leg is left alone.
void CCallBridge::onSkypeCallHeld(const THolder<ISkypeCall>& call)
{
    m_skype.setState(GMS_ON_HOLD, nullptr);
    CSkypeCall record;
    if (m_calls.findBySkypeId(call->GetCallId(), &record) && record.pbxCall->GetState() == CallStateConnected)
        record.pbxCall->Hold();
}

// Sends a Skype call's digit to its PBX leg as an in-band tone; unknown calls and characters other
// than digits, star and pound are ignored.
void CCallBridge::onDtmf(const THolder<ISkypeCall>& call, const std::string& digit)
{
    if (!call)
        return;
    const long id = call->GetCallId();
    CSkypeCall record;
    if (!m_calls.findBySkypeId(id, &record))
        return;
    const int event = digitEvent(digit);
    if (event < 0)
        return;
    if (!record.pbxCall->SendDTMF(event, kSkypeDigitMs, dtmf::kModeInband))
        logger()->log(CFileLogger::info, "Failed to send DTMF from (skypeid %ld) to [%s]", id, record.to.c_str());
}

// Offers an inbound call to each idle slave in turn and returns true once one takes it. The
// channel's own name is excluded from the slaves. A slave for which the transfer is not allowed,
// or the transfer throws, is skipped in favour of the next one.
bool CCallBridge::transferToSlave(const THolder<ISkypeCall>& call)
{
    logger()->log(CFileLogger::info, "Attempting to transfer inbound Skype call to a slave channel");
    std::string own;
    m_skype.acceptedUser(&own);
    const std::vector<std::string> names = m_slaves ? m_slaves->listExcept(own) : std::vector<std::string>();
    if (names.empty()) {
        logger()->log(CFileLogger::info, "Skype call transfer impossible, no slave channels known at this moment!");
        return false;
    }
    for (const std::string& name : names) {
        try {
            if (!call->IsTransferAllowed(name)) {
                logger()->log(CFileLogger::warning, "Skype call transfer to [%s] is not allowed", name.c_str());
                continue;
            }
            call->Transfer(name);
        } catch (const SkypeException& failure) {
            logger()->log(CFileLogger::error, "Skype call transferred failed, HRESULT = 0x%08X (%s)", 0x80004005u,
                          failure.what());
            continue;
        }
        logger()->log(CFileLogger::info, "Skype call transferred to %s, initial call closed", name.c_str());
        // The original call is hung up only after the settle pause; a failed hang-up is logged but
        // still counts as a transfer.
        std::this_thread::sleep_for(kTransferSettle);
        try {
            call->HangUp();
        } catch (const SkypeException& failure) {
            logger()->log(CFileLogger::error, "Exception: failed to hang up transferred Skype call: %s",
                          failure.what());
        }
        // m_slaves cannot be null here, because names is empty whenever it is null.
        m_slaves->markBusy(name);
        return true;
    }
    logger()->log(CFileLogger::warning, "Skype call transfer failed, no idle channels to take the call");
    return false;
}
