#pragma once

#include "channel/pbx/ContentHandlerFactoryImpl.h"
#include "channel/pbx/GlobalSettings.h"
#include "channel/pbx/ListenerOwner.h"
#include "channel/pbx/MyPhoneStatus.h"
#include "channel/pbx/PbxConnection.h"
#include "common/CritLock.h"
#include "engine/api/ILine.h"
#include "engine/api/ILineListener.h"

#include <list>
#include <string>

class IPbxListenerOwner;

// Owns the channel's SIP line: creates it from the connection data, registers and unregisters it, places
// PBX calls on it, and takes the engine's line events. The line holder is shared by the thread that
// connects (the user-interface thread or the PBX checker's), the engine's dialog thread and the threads
// that place calls, so it is read and written under a lock.
class CPhoneLineListener : public ILineListener {
public:
    static constexpr const char* kDisplayName = "Velmar Tolvane";
    static constexpr const char* kUserAgent = "VelmarTolvane 2.0.9919.0";

    CPhoneLineListener();
    bool IsObjectValid() const override { return true; }

    void setOwner(IPbxListenerOwner* owner) { m_owner.set(owner); }
    void setSettings(const MTObjects::THolder<CGlobalSettings>& settings);

    // A new line for `record` (an existing one is unregistered first); no line when the SIP engine does not
    // run (logged).
    void createLine(const PbxConnection& record, const std::list<std::string>& codecs);
    // Sends the line's registration (nothing without a line).
    void registerLine();
    // Unregisters (waiting up to 10 s for the PBX's answer) and lets the line go.
    void unregisterLine();
    // At the end of the channel: unregisters (waiting up to 3 s), takes the listener off the engine and
    // lets the line go.
    void releaseLine();

    // A call to `destination` ("user@host:port" or as the PBX takes it) from the caller's user and display
    // name, on the registered line; empty (with a warning) when the line is not registered or the engine
    // refuses the call.
    MTObjects::THolder<ICall> makeCall(const std::string& callerUser, const std::string& callerDisplayName,
                                       const std::string& destination);

    MyPhoneStatus& status() { return m_status; }
    LineParams params() const;
    MTObjects::THolder<ILine> line() const;

    void OnRegistered(MTObjects::THolder<ILine> line) override;
    void OnRegistrationFailed(MTObjects::THolder<ILine> line, int sipCode) override;
    void OnRegistrationContacts(MTObjects::THolder<ILine>, bool) override {}
    void OnNewCall(MTObjects::THolder<ILine> line, MTObjects::THolder<ICall> call) override;
    void OnPresenceTuple(const PresenceTuple*) override {}
    void OnPresenceUpdateDone() override {}
    void OnTunnelTerminated(const TunnelRecord*) override {}
    void OnSubscriptionTerminated(const char*) override {}
    void OnMessageWaiting(int, int) override {}
    void OnMakeCallRequest(const char*, const char*) override {}
    void OnTunnelInfo(const TunnelRecord*) override {}
    int OnPublicAddress(MTObjects::THolder<ILine>, const char*, int) override { return 0; }
    int OnPublicAddressFailed(MTObjects::THolder<ILine>) override { return 0; }

protected:
    ~CPhoneLineListener() override = default;

private:
    bool isOwnLine(const MTObjects::THolder<ILine>& line) const;
    // Unregisters `line` when it is registered, checking up to `checks` times 100 ms apart, and says whether
    // it was; otherwise ends any registration still under way, without waiting.
    static bool unregisterAndWait(const MTObjects::THolder<ILine>& line, int checks, bool logged);
    void lineStateChange(bool registered);

    ListenerOwner<IPbxListenerOwner> m_owner;
    MyPhoneStatus m_status;
    MTObjects::THolder<ContentHandlerFactoryImpl> m_contentFactory;
    mutable CCriticalSection m_lock; // the settings, the line and its parameters
    MTObjects::THolder<CGlobalSettings> m_settings;
    MTObjects::THolder<ILine> m_line;
    LineParams m_params;
};

// The line's parameters for a connection record: proxy and domain "address:port" (the PBX's default port,
// and the next one for TLS), the channel's identity and the transport, registration times, DTMF and SRTP
// modes from the settings.
LineParams makeLineParams(const PbxConnection& record, const CGlobalSettings& settings,
                          const std::list<std::string>& codecs);
