#pragma once

#include "channel/state/IChannelStateReport.h"
#include "channel/skype/ISkypeCallBridge.h"
#include "channel/skype/SkypeStatus.h"
#include "channel/skype/SkypeAutomation.h"
#include "common/CritLock.h"
#include "platform/OwnedThread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>

class CChannelRunSettings;
class CMasterGateListener;

// The Skype side of one channel: it drives the channel account's Skype client through its automation
// object, takes the client's events, decides when the expected Skype user counts as logged in, and
// reports the channel's Skype state. Constructed, started and shut down on the host's user-interface
// thread; its event handlers run on the binding's event thread.
class CSkypeInterface : public ISkypeEventSink {
public:
    static constexpr int kSinkId = 111;
    static constexpr unsigned long kNotAdvised = 0xFEFEFEFE;

    // Finds the client program ("SkypePath"), reads the expected user from the client's shared.xml,
    // creates the automation object and subscribes to its events. `run`, `report`, `bridge` and `master`
    // (the master channel's listener; the last three may be null) outlive this object.
    explicit CSkypeInterface(const CChannelRunSettings& run, IChannelStateReport* report = nullptr,
                             ISkypeCallBridge* bridge = nullptr, CMasterGateListener* master = nullptr);
    ~CSkypeInterface() override;
    CSkypeInterface(const CSkypeInterface&) = delete;
    CSkypeInterface& operator=(const CSkypeInterface&) = delete;

    // Starts the state connections, on the master channel outside configuration mode the master
    // listener, and the Skype thread, which attaches to the client; does nothing while the Skype thread
    // exists. Returns 0.
    int start(int master, int monitorPort, int servicePort, int masterPort);

    // Closes this channel's client, ends the Skype thread, unsubscribes (after the handlers in flight),
    // releases the automation object, closes the state connections and shuts the master listener down.
    // Safe to repeat.
    void shutdown();

    // Accepts the expected user when the client has signed it in, and then reports the user status
    // `flags`, the balance and "logged in".
    void checkLoggedUser(std::uint32_t flags);
    void refreshBalance();

    // Reports a change on the state connections, naming the accepted user.
    void notifyState(int kind, std::uint32_t detail, const char* text, int value);

    // The client's events, by dispatch id.
    void Invoke(const SkypeEvent& event) override;

    void onAttachmentStatus(long status);
    void onConnectionStatus(long status);
    void onUserStatus(long status);
    void onCallStatus(const MTObjects::THolder<ISkypeCall>& call, long status);
    void onDtmf(const MTObjects::THolder<ISkypeCall>& call, const std::string& digit);

    CSkypeStatus& status() { return m_status; }
    bool accepted() const;
    std::string acceptedUser() const;
    const std::string& expectedUser() const { return m_expectedUser; }
    const std::string& skypeFolder() const { return m_skypeFolder; }
    bool isMaster() const { return m_master != 0; }
    // The client's automation object for the call bridge; empty before construction made one and after
    // shutdown.
    MTObjects::THolder<ISkypeRoot> root() const;

private:
    void skypeThread(const std::stop_token& stop);
    void waitForStop(const std::stop_token& stop);
    void wakeForStop();
    void attachAgain();

    bool configurationMode() const;

    const CChannelRunSettings& m_run;
    IChannelStateReport* m_report;
    ISkypeCallBridge* m_bridge;
    CMasterGateListener* m_masterListener;
    unsigned long m_cookie = kNotAdvised;
    long m_protocol = 0;
    std::string m_acceptedUser;
    std::string m_expectedUser;
    int m_acceptedFlag = 0;
    int m_advised = 0;
    int m_master = 0;
    std::string m_skypeFolder;
    MTObjects::THolder<ISkypeRoot> m_root;
    MTObjects::THolder<ISkypeProfile> m_profile;
    CSkypeStatus m_status;
    // The accepted flag and user (and, with the call bridge, its calls) are shared between the event
    // thread, the engine's threads and the user-interface thread.
    mutable CCriticalSection m_callLock;
    mutable CCriticalSection m_profileLock; // the profile, and the root's release at shutdown

    // The Skype thread waits for its stop.
    std::mutex m_stopMutex;
    std::condition_variable m_stopChanged;
    platform::OwnedThread m_skypeThread{"vt-skype"};
};
