#pragma once

#include "channel/config/TolvaneProfileParams.h"
#include "channel/state/GateMonMsg.h"
#include "monitor/service/channels/IChannel.h"
#include "monitor/service/channels/IChannelProcess.h"
#include "monitor/service/listeners/IChannelStateListener.h"
#include "platform/ManualResetEvent.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace monitor {

class CStateReader;
class IChannelOwner;
class ISlaveListSink;

// One configured channel as the monitor program sees it: its section of the configuration file, its
// state flags, the Skype users it reports, its state connection and its processes.
//
// Threads: the flags and the confirmation event may be read and written on any thread. The Skype users
// change only under the channel's user lock, and the slave-list records that follow from them are handed
// on under it too, so each channel's registrations reach the master notifier in the order they were made.
// The process operations run one at a time under the channel's process lock, which the handed-out
// `LockedChannelProcess` holds. The section's values
// change only on the thread that owns the channel list (load, dialogs).
class CTolvaneObj : public CTolvaneProfileParams, public IChannel {
public:
    // `factory` may be empty: such a channel has processes without programs, cannot log on and stays
    // disabled.
    CTolvaneObj(IChannelOwner& owner, const ChannelProcessFactory& factory);
    ~CTolvaneObj() override;
    CTolvaneObj(const CTolvaneObj&) = delete;
    CTolvaneObj& operator=(const CTolvaneObj&) = delete;

    IChannelOwner& owner() const { return m_owner; }
    const CTolvaneProfileParams& profile() const override { return *this; }

    // Reads the section; the channel then counts as loaded.
    bool loadSection(const std::string& filePath, const std::string& sectionName);
    // Takes `filePath` and `sectionName` as its section and writes it into `file`, that file's content during
    // one locked update (window only).
    bool saveSection(platform::IniFile& file, const std::string& filePath, const std::string& sectionName,
                     std::string& error);

    // Not disabled, and in the service a configured Skype user is known.
    bool isUsable(bool serviceMode) const override;
    // A Skype client is installed and the channel is not disabled.
    bool canStart(bool skypeInstalled) const override;
    bool hasAccount(int number) const override { return account == number; }
    // True when "LocalPort", "AuthUser" (without regard to case) and "Account" all differ; the outputs say
    // which of the first two differ.
    bool differsFrom(const CTolvaneObj& other, bool* portsDiffer, bool* usersDiffer) const;
    // "LocalPort", "Account" and "AuthPass" equal; "AuthUser", "AuthID" and "FromPrefix" equal without
    // regard to case.
    bool sameParameters(const CTolvaneObj& other) const;
    // The same parameters and the same logon-failed flag.
    bool sameSettings(const CTolvaneObj& other) const;
    // The six keys, the three state flags and both Skype users.
    void copyFrom(const CTolvaneObj& other);
    // The window's forms of the two above; another kind of channel is never the same and copies nothing.
    bool sameSettings(const IChannel& other) const override;
    void copyFrom(const IChannel& other) override;
    CTolvaneProfileParams& editProfile() override { return *this; }

    // The processes, one operation at a time.
    LockedChannelProcess process() override;
    LockedChannelProcess tryProcess() override;
    bool logon(bool created) override;
    void releaseLogon() override;
    uid_t accountUid() const override { return m_accountUid; }
    bool createAccount(void* ownerWindow, bool* userPassProblem) override;

    bool notLoaded() const override { return m_notLoaded; }
    void setNotLoaded(bool value) { m_notLoaded = value; }
    bool disabled() const override { return m_disabled; }
    void setDisabled(bool value) override { m_disabled = value; }
    bool logonFailed() const override { return m_logonFailed; }
    void setLogonFailed(bool value) override { m_logonFailed = value; }
    // Set by the state listener on the channel's first GMS_LOGGED_IN, cleared by a forced stop.
    bool loggedIn() const { return m_loggedIn; }
    void setLoggedIn(bool value) { m_loggedIn = value; }
    // Set by the state listener on a connection's first GMS_PENDING_AUTHORIZATION; a start waits on it.
    platform::ManualResetEvent& confirmationEvent() { return m_confirmation; }

    std::string configuredSkypeUser() const override;
    void setConfiguredSkypeUser(const std::string& user);
    std::string currentSkypeUser() const override;
    // The name this channel's user is listed under with the master notifier as free; empty when none.
    std::string registeredSkypeName() const;

    // The channel's user is free: it becomes the current user, and is listed as free when it is the
    // configured user. A name the channel listed before is withdrawn first.
    void registerSkypeUser(const char (&reported)[GMS_TEXT_SIZE], ISlaveListSink* slaveList);
    // The channel is busy or stopped: the name it is listed under is withdrawn; no current user.
    void withdrawSkypeUser(ISlaveListSink* slaveList);
    // The channel leaves the manager's list: its name is withdrawn, and no record still in flight lists it
    // again.
    void retire(ISlaveListSink* slaveList);
    // A connection's hello: the configured user is read again from the account's files when none is known
    // (never taken from the hello, which the channel writes).
    void takeReportedUser(const char (&reported)[GMS_TEXT_SIZE]);

    // The state connection's reader; replacing or detaching one destroys the one before.
    void setStateListener(std::unique_ptr<IChannelStateListener> listener);
    // A new state connection of this channel, read by `reader`: it replaces the current one.
    bool attachStateSocket(platform::UniqueFd socket, CStateReader& reader);
    // The channel closed its state connection: it is reported stopped.
    void onStateSocketClosed();
    void detachStateListener();
    bool hasStateListener() const;

private:
    void withdrawLocked(ISlaveListSink* slaveList);

    IChannelOwner& m_owner;

    std::atomic<bool> m_notLoaded{true};
    std::atomic<bool> m_disabled{true};
    std::atomic<bool> m_logonFailed{true};
    std::atomic<bool> m_loggedIn{false};
    std::atomic<uid_t> m_accountUid{static_cast<uid_t>(-1)};
    platform::ManualResetEvent m_confirmation;

    mutable std::mutex m_userLock;
    std::string m_configuredSkypeUser;
    std::string m_currentSkypeUser;
    std::string m_registeredName;
    bool m_retired = false;

    // Recursive, as a critical section is: a message box of a window operation runs the window's events,
    // which may ask the same channel for its status on the same thread.
    std::recursive_mutex m_processLock;
    std::unique_ptr<IChannelProcess> m_process; // never null

    mutable std::mutex m_listenerLock;
    std::unique_ptr<IChannelStateListener> m_stateListener;
};

} // namespace monitor
