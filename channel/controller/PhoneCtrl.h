#pragma once

#include "channel/pbx/GlobalSettings.h"
#include "channel/controller/PBXChecker.h"
#include "channel/state/StateConnections.h"
#include "common/CritLock.h"
#include "platform/Window.h"

#include <memory>

class CChannelRunSettings;
class CPhoneCtrlFactory;
class PhoneGui;

// The channel controller: a hidden child window of the host's dialog that carries the channel until it
// is destroyed. It lives inside the host's window tree, so destroying the host's dialog destroys it too.
class CPhoneCtrl : public platform::Window {
public:
    // `run` outlives the controller.
    explicit CPhoneCtrl(const CChannelRunSettings& run);
    ~CPhoneCtrl() override;

    // Makes the controller's window, a child of `parent`, and installs the channel's engine listeners. True
    // when the window exists (also when it existed already); false without a parent window, as a child
    // cannot stand alone.
    bool create(platform::Window* parent);

    // Takes the factory's settings (the factory outlives the controller).
    void setFactory(CPhoneCtrlFactory* factory);

    // Connects the channel with the connection data of the settings in force: the Skype side, then,
    // outside configuration mode, the SIP line. Runs on the user-interface thread or the PBX checker's.
    void connect();

    // Stops the PBX checker (so that nothing reconnects behind it), ends the calls and unregisters.
    void logout();

    // Ends the calls and unregisters, leaving the checker running (the checker's own way to stop).
    void stopPbxSide();

    // The PBX checker on the settings' PBX address and port; stopPBXChecker waits for its thread.
    void startPBXChecker();
    void stopPBXChecker();

    PhoneGui& phoneGui() { return *m_phoneGui; }
    const CPBXChecker& pbxChecker() const { return m_checker; }

    // The channel's state reports to the monitor window and the service: the PBX side's SIP states and
    // the Skype side's states go in through notifyState.
    CStateConnections& stateConnections() { return m_stateConnections; }

protected:
    void onDestroy() override;

private:
    MTObjects::THolder<CGlobalSettings> settings() const;

    CStateConnections m_stateConnections;
    std::unique_ptr<PhoneGui> m_phoneGui;
    // Connects of the PBX side, from the user-interface thread and the checker's, one at a time.
    CCriticalSection m_connectLock;
    mutable CCriticalSection m_settingsLock;
    MTObjects::THolder<CGlobalSettings> m_settings;
    CPhoneCtrlFactory* m_factory = nullptr;
    // Last: its thread uses the members above, and it is stopped before any of them goes.
    CPBXChecker m_checker;
};
