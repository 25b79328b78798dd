#pragma once

#include "channel/pbx/GlobalSettings.h"
#include "common/Export.h"

#include <string>

class CChannelRunSettings;
class CGatewayINI;
class CPhoneCtrl;

// Owns the channel's engine settings and starts and stops the RTP and SIP engines with them. The flags
// record what this object started, so that it stops only that. Runs on the host's user-interface thread.
class VT_API CPhoneCtrlFactory {
public:
    // `run` outlives the factory.
    explicit CPhoneCtrlFactory(const CChannelRunSettings& run) : m_run(run) {}
    virtual ~CPhoneCtrlFactory();
    CPhoneCtrlFactory(const CPhoneCtrlFactory&) = delete;
    CPhoneCtrlFactory& operator=(const CPhoneCtrlFactory&) = delete;

    // Makes a fresh settings object (a previous one is released).
    void init();

    // Stops the engines and the controller's PBX checker, fills the settings from `configuration`, starts
    // the checker again (when there is a controller) and then both engines. True when both engines run.
    bool configure(const CGatewayINI& configuration, CPhoneCtrl* controller);

    // Fills the settings from the configuration (part of configure; the engines must be stopped).
    void fillSettings(const CGatewayINI& configuration);

    // Stops what runs, then starts the RTP engine and the SIP engine; a failure stops both again and
    // returns false.
    bool startEngines();
    void stopEngines();

    const MTObjects::THolder<CGlobalSettings>& settings() const { return m_settings; }
    bool sipEngineStarted() const { return m_sipStarted; }
    bool mediaEngineStarted() const { return m_mediaStarted; }

private:
    const CChannelRunSettings& m_run;
    MTObjects::THolder<CGlobalSettings> m_settings;
    bool m_sipStarted = false;
    bool m_mediaStarted = false;
};

// The local address for "LocalNetwork": its address when it is one of this computer's IPv4 addresses,
// else 127.0.0.1 (with an error).
VT_API std::string selectNetworkCard(const std::string& localNetwork);
