#pragma once

#include "channel/bridge/CallBridge.h"
#include "channel/pbx/IPbxCallPlacer.h"
#include "channel/pbx/IPbxListenerOwner.h"
#include "channel/pbx/GlobalSettings.h"
#include "channel/pbx/PbxConnection.h"
#include "channel/pbx/PhoneCallListener.h"
#include "channel/pbx/PhoneLineListener.h"
#include "channel/skype/SkypeInterface.h"
#include "channel/skype/SkypeInterfaceSide.h"
#include "channel/state/MasterGateListener.h"
#include "platform/WakeupFd.h"

#include <atomic>
#include <string>

class CChannelRunSettings;
class IChannelStateReport;
class IPbxCallSink;

// The channel's side towards the PBX, owned by the channel controller: it connects the channel (the Skype
// side, then the SIP line and its registration) and disconnects it, and passes the line's registration
// state on to the state connections. connect is called by one thread at a time (the controller's connect
// lock), stop also beside it; the line events come on the engine's dialog thread.
class PhoneGui : public IPbxCallPlacer, public IPbxListenerOwner {
public:
    // `run` and `report` (the controller's state connections) outlive this object.
    PhoneGui(const CChannelRunSettings& run, IChannelStateReport* report);
    ~PhoneGui() override;
    PhoneGui(const PhoneGui&) = delete;
    PhoneGui& operator=(const PhoneGui&) = delete;

    // Makes the listeners the engine's default line and call listeners.
    void setListeners(const MTObjects::THolder<CGlobalSettings>& settings);
    void setSettings(const MTObjects::THolder<CGlobalSettings>& settings);

    // In configuration mode the Skype side only; otherwise also a new line for `record`, registered.
    void connect(const PbxConnection& record);
    // Ends every call, unregisters the line and reports "not registered".
    void stop();
    // At the end of the channel: the Skype side shut down, the line released, the listeners let go.
    void stopAll();

    // The line is registered on the PBX.
    bool registered() const { return m_registered.load() != 0; }
    // Raised each time the line is found not registered, after registered() says so: a PBX checker that
    // has nothing to do while the line stays registered sleeps until it.
    platform::WakeupFd& registrationLost() { return m_registrationLost; }

    // The call bridge that takes the PBX call events and ends calls at stop; null until one is set.
    void setCallSink(IPbxCallSink* sink) { m_callSink.store(sink); }
    IPbxCallSink* callSink() const override { return m_callSink.load(); }

    // A PBX call for the call bridge (see CPhoneLineListener::makeCall).
    MTObjects::THolder<ICall> makeCall(const std::string& callerUser, const std::string& callerDisplayName,
                                       const std::string& destination) override;

    // From the line listener: the registration changed.
    void onLineStateChange(bool registered) override;

    CSkypeInterface& skype() { return m_skype; }
    CPhoneLineListener& lineListener() { return *m_lineListener; }

private:
    void setRegistered(bool registered);

    const CChannelRunSettings& m_run;
    std::atomic<int> m_registered{0};
    platform::WakeupFd m_registrationLost;
    std::atomic<IPbxCallSink*> m_callSink{nullptr};
    // The master channel's listener, whose slave list the call bridge offers calls to; the Skype side
    // starts and shuts it down.
    CMasterGateListener m_masterListener;
    // The call bridge between the Skype side and this side; it outlives the Skype side, whose shutdown
    // ends the Skype events.
    CSkypeInterfaceSide m_skypeSide;
    CCallBridge m_bridge;
    CSkypeInterface m_skype;
    MTObjects::THolder<CPhoneCallListener> m_callListener;
    MTObjects::THolder<CPhoneLineListener> m_lineListener;
    mutable CCriticalSection m_settingsLock;
    MTObjects::THolder<CGlobalSettings> m_settings;
};
