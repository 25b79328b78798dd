#pragma once

#include "channel/pbx/IPbxCallPlacer.h"
#include "channel/skype/ICallBridgeSkypeSide.h"
#include "channel/state/ISlaveChannels.h"
#include "channel/bridge/CallEventGate.h"
#include "channel/pbx/IPbxCallSink.h"
#include "channel/skype/ISkypeCallBridge.h"
#include "channel/skype/SkypeCallList.h"
#include "channel/bridge/SkypeDigitSender.h"

#include <atomic>
#include <chrono>
#include <string>

// Pairs each Skype call of the channel's user with one PBX call of its line and keeps the two legs in step:
// a Skype call that rings at the channel is placed on the PBX (on the master channel first offered to an
// idle slave channel), a PBX call offered to the channel becomes a Skype call to the name it dialled, and
// answer, hold, resume, digits and the end travel from each leg to the other. Skype events come on the
// binding's event thread, PBX events on the engine's dialog thread (digits on its receive thread), the
// disconnects on the thread that stops the channel; handlers never hold the list's lock while they call
// the client or the engine.
class CCallBridge : public ISkypeCallBridge, public IPbxCallSink {
public:
    // The three sides outlive the bridge; `slaves` may be null (no slave channels).
    CCallBridge(ICallBridgeSkypeSide& skype, IPbxCallPlacer& pbx, ISlaveChannels* slaves = nullptr);
    ~CCallBridge() override = default;
    CCallBridge(const CCallBridge&) = delete;
    CCallBridge& operator=(const CCallBridge&) = delete;

    // "SkypeQueueBehavior": a PBX hang-up leaves a still ringing inbound Skype call ringing.
    void setQueueBehavior(bool queue) { m_queueBehavior.store(queue); }
    // The pause after each call that disconnectAll ends.
    void setDisconnectPause(std::chrono::milliseconds pause) { m_disconnectPause = pause; }

    // The Skype side.
    void dispatchCallStatus(const MTObjects::THolder<ISkypeCall>& call, long status) override;
    void onDtmf(const MTObjects::THolder<ISkypeCall>& call, const std::string& digit) override;
    bool hasCalls() override;
    void endAllPbxCalls(int sipCode) override;
    void endUnbridgedCalls() override;

    // The PBX side, each with the PBX call it concerns.
    void attachSoundBridges(const MTObjects::THolder<ICall>& call) override;
    void onPbxCallRinging(const MTObjects::THolder<ICall>& call) override;
    void onPbxCallEstablished(const MTObjects::THolder<ICall>& call) override;
    void onPbxCallHeld(const MTObjects::THolder<ICall>& call) override;
    void onPbxCallEnded(const MTObjects::THolder<ICall>& call) override;
    void sendDtmfToSkype(const MTObjects::THolder<ICall>& call, const std::string& digit) override;

    // Ends every Skype call and every PBX call, 1 s apart (the channel stops or reconnects).
    void disconnectAll() override;

    std::size_t callCount() const { return m_calls.size(); }

private:
    void handleCallStatus(const MTObjects::THolder<ISkypeCall>& call, long status);
    void onSkypeCallNew(const MTObjects::THolder<ISkypeCall>& call);
    void onSkypeCallEnded(const MTObjects::THolder<ISkypeCall>& call, long status);
    void onSkypeCallInProgress(const MTObjects::THolder<ISkypeCall>& call);
    void onSkypeCallHeld(const MTObjects::THolder<ISkypeCall>& call);
    bool transferToSlave(const MTObjects::THolder<ISkypeCall>& call);

    void pbxCallRinging(const MTObjects::THolder<ICall>& call);
    void pbxCallEstablished(const MTObjects::THolder<ICall>& call);
    void pbxCallHeld(const MTObjects::THolder<ICall>& call);
    void pbxCallEnded(const MTObjects::THolder<ICall>& call);

    ICallBridgeSkypeSide& m_skype;
    IPbxCallPlacer& m_pbx;
    ISlaveChannels* m_slaves;
    std::atomic<bool> m_queueBehavior{false};
    std::chrono::milliseconds m_disconnectPause{1000};
    CSkypeCallList m_calls;
    CCallEventGate m_gate;
    CSkypeDigitSender m_digits;
};
