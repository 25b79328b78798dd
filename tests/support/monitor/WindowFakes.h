/*
 * Stands in for the window's channel, channel manager and service checker, each answering from
 * public fields that a test sets before or while the window runs. FakeChannelManager keeps a list
 * of shared FakeChannels and hands it out in order or by account number. Each FakeChannel routes
 * its process operations through a private Process that notes them in the channel's CallJournal.
 * CallJournal guards its names with a mutex, so a test can read them while the window's own
 * threads are still adding. State messages built by windowRecord reach the window through the
 * manager's onStateMessage, which passes them to whatever sink was set last.
 */
#pragma once

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/channels/IChannel.h"
#include "monitor/service/channels/ProcessWithoutPrograms.h"
#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/checkers/IServiceChecker.h"
#include "monitor/service/manager/IStateMessageSinks.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Fakes of the main window's seams: a channel, the channel manager and the service checker.
namespace vt_test {

// A state message as the window gets it: a channel's (or, with channel -1, a checker's) states, the
// credit in hundredths and the peer of a call.
inline GATEMONMSG windowRecord(int channel, std::int32_t sipState, std::uint32_t skypeState,
                               std::int32_t balance = 0, const char* peer = "")
{
    GATEMONMSG message;
    // The channel number is narrowed to 16 bits; -1, the checker's number, stays -1.
    message.channel = static_cast<std::int16_t>(channel);
    message.sipState = sipState;
    message.skypeState = skypeState;
    message.balance = balance;
    gateMonSetText(message.peer, peer);
    return message;
}

// The operations a fake was asked for, in order; written and read on any thread.
class CallJournal {
public:
    void add(std::string call)
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back(std::move(call));
    }
    // Returns a copy taken under the lock, so the caller can walk it while other threads keep
    // adding.
    std::vector<std::string> list() const
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_calls.clear();
    }
    // Counts exact matches only: "logon" does not count an entry "logon created".
    int count(const std::string& call) const
    {
        std::lock_guard lock(m_lock);
        int n = 0;
        for (const auto& entry : m_calls)
            n += entry == call;
        return n;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// A channel whose settings live in its own profile and whose flags are atomics, so both the test
// and the window's threads can read and flip them.
class FakeChannel final : public monitor::IChannel {
public:
    // Only the account, auth user and local port are set; every other profile field keeps its
    // default.
    FakeChannel(int account, const std::string& authUser, int localPort)
    {
        m_profile.account = account;
        m_profile.authUser = authUser;
        m_profile.localPort = localPort;
    }

    const CTolvaneProfileParams& profile() const override { return m_profile; }
    bool disabled() const override { return isDisabled; }
    bool logonFailed() const override { return hasFailedLogon; }
    bool hasAccount(int number) const override { return m_profile.account == number; }
    std::string configuredSkypeUser() const override
    {
        std::lock_guard lock(m_lock);
        return configuredUser;
    }
    std::string currentSkypeUser() const override
    {
        std::lock_guard lock(m_lock);
        return currentUser;
    }
    // The fake's process operations do not exclude one another (the window tests watch paints while one
    // runs): each thread locks a mutex of its own.
    monitor::LockedChannelProcess process() override
    {
        // One recursive mutex per thread, shared by every FakeChannel on that thread: the same
        // thread may take the process again while holding it, and two threads never wait for each
        // other.
        thread_local std::recursive_mutex perThread;
        return {std::unique_lock(perThread), m_process};
    }
    // Never fails for that reason: no other thread shares the calling thread's mutex.
    monitor::LockedChannelProcess tryProcess() override { return process(); }

    CTolvaneProfileParams& editProfile() override { return m_profile; }
    void copyFrom(const monitor::IChannel& other) override
    {
        const auto* channel = dynamic_cast<const FakeChannel*>(&other);
        // Copying from itself would make scoped_lock lock the same mutex twice, so it returns
        // first; another class of channel is ignored as well.
        if (!channel || channel == this)
            return;
        m_profile.copyValues(channel->m_profile);
        isDisabled = channel->isDisabled.load();
        hasFailedLogon = channel->hasFailedLogon.load();
        isNotLoaded = channel->isNotLoaded.load();
        // Both locks are taken together, so two channels copying from each other at once cannot
        // deadlock.
        std::scoped_lock lock(m_lock, channel->m_lock);
        configuredUser = channel->configuredUser;
        currentUser = channel->currentUser;
    }
    // Compares account, local port, auth user, id and password, prefix and the failed-logon flag;
    // the disabled flag and the Skype users are left out.
    bool sameSettings(const monitor::IChannel& other) const override
    {
        const auto* channel = dynamic_cast<const FakeChannel*>(&other);
        return channel && m_profile.account == channel->m_profile.account &&
               m_profile.localPort == channel->m_profile.localPort && m_profile.authUser == channel->m_profile.authUser &&
               m_profile.authId == channel->m_profile.authId && m_profile.authPass == channel->m_profile.authPass &&
               m_profile.fromPrefix == channel->m_profile.fromPrefix && hasFailedLogon == channel->hasFailedLogon;
    }
    bool notLoaded() const override { return isNotLoaded; }
    void setDisabled(bool value) override { isDisabled = value; }
    void setLogonFailed(bool value) override { hasFailedLogon = value; }
    // Outside service mode only the disabled flag counts; in service mode a channel with an empty
    // configured Skype user is unusable as well.
    bool isUsable(bool serviceMode) const override { return !isDisabled && (!serviceMode || !configuredSkypeUser().empty()); }
    bool canStart(bool skypeInstalled) const override { return skypeInstalled && !isDisabled; }
    bool logon(bool created) override
    {
        calls.add(created ? "logon created" : "logon");
        return logonSucceeds;
    }
    void releaseLogon() override { calls.add("releaseLogon"); }
    uid_t accountUid() const override { return uid; }
    // With a non-null pointer, the user/password problem is reported exactly when creation fails.
    bool createAccount(void*, bool* userPassProblem) override
    {
        calls.add("createAccount");
        if (userPassProblem)
            *userPassProblem = !createSucceeds;
        return createSucceeds;
    }

    std::atomic<bool> isDisabled{false};
    std::atomic<bool> hasFailedLogon{false};
    std::atomic<bool> isNotLoaded{false};
    bool logonSucceeds = true;
    bool createSucceeds = true;
    bool deleteSucceeds = true;
    bool hasLog = true;
    std::string skypeFolderPath; // with a trailing '/'; empty: the channel has none
    // The largest uid_t, until a test gives the channel an account's uid.
    uid_t uid = static_cast<uid_t>(-1);
    std::function<int()> onStartConfiguration;
    std::function<void()> onStopGracefully;
    std::function<void()> onDeleteChannel; // runs inside deleteChannel, after its question
    std::function<std::optional<skype::SkypeWindow>()> onFindSkypeWindow;
    // The operations asked of the channel, in order, from any thread.
    CallJournal calls;
    // What getProcessStatus reports for the host and for Skype.
    std::atomic<bool> hostRunning{false};
    std::atomic<bool> skypeRunning{false};
    std::string configuredUser; // set before the window reads it, or under no other thread
    std::string currentUser;
    // Every getProcessStatus call, on any thread.
    std::atomic<int> statusChecks{0};
    // Status checks made on a thread other than the one that made the channel (the window's).
    std::atomic<int> checksOnOtherThreads{0};

private:
    // The processes: each operation is noted in the channel's journal and answers from its fields.
    class Process final : public monitor::CProcessWithoutPrograms {
    public:
        explicit Process(FakeChannel& channel) : m_channel(channel) {}

        monitor::ChannelProcessStatus getProcessStatus() override
        {
            ++m_channel.statusChecks;
            // Compared with checkingThread, the thread that constructed the channel.
            if (std::this_thread::get_id() != m_channel.checkingThread)
                ++m_channel.checksOnOtherThreads;
            return {m_channel.hostRunning.load(), m_channel.skypeRunning.load()};
        }
        int startConfiguration() override
        {
            m_channel.calls.add("startConfiguration");
            // Without a scripted function the answer is -1.
            return m_channel.onStartConfiguration ? m_channel.onStartConfiguration() : -1;
        }
        void stopGracefully() override
        {
            m_channel.calls.add("stopGracefully");
            if (m_channel.onStopGracefully)
                m_channel.onStopGracefully();
        }
        // Noted, with keepSkype marked, and always answered with a default status.
        monitor::ChannelProcessStatus forceStop(bool keepSkype) override
        {
            m_channel.calls.add(keepSkype ? "forceStop keepSkype" : "forceStop");
            return {};
        }
        bool readSkypeUser() override
        {
            m_channel.calls.add("readSkypeUser");
            // Succeeds only when the channel has a configured Skype user, which it reads through
            // the locked getter.
            return !m_channel.configuredSkypeUser().empty();
        }
        std::optional<skype::SkypeWindow> findSkypeWindow() override
        {
            m_channel.calls.add("findSkypeWindow");
            return m_channel.onFindSkypeWindow ? m_channel.onFindSkypeWindow() : std::nullopt;
        }
        std::string skypeFolder() const override { return m_channel.skypeFolderPath; }
        uid_t accountUid() const override { return m_channel.uid; }
        bool placeSkypeWindow(const skype::SkypeWindow& window, int left, int top) override
        {
            // The note reads like "placeSkypeWindow Skype 10 20" for a window titled Skype placed
            // at left 10, top 20.
            m_channel.calls.add("placeSkypeWindow " + window.title + " " + std::to_string(left) + " " +
                                std::to_string(top));
            return true;
        }
        bool openLog() override
        {
            m_channel.calls.add("openLog");
            return m_channel.hasLog;
        }
        bool deleteChannel(void*) override
        {
            m_channel.calls.add("deleteChannel");
            // The scripted function runs after the call is noted and before deleteSucceeds is
            // returned.
            if (m_channel.onDeleteChannel)
                m_channel.onDeleteChannel();
            return m_channel.deleteSucceeds;
        }

    private:
        FakeChannel& m_channel;
    };

    CTolvaneProfileParams m_profile;
    mutable std::mutex m_lock;
    const std::thread::id checkingThread = std::this_thread::get_id();
    // Holds a reference back to this channel, so it lives and dies as its member.
    Process m_process{*this};
};

// A channel manager whose load answers as scripted; its dispatcher hands every message to the sink under
// the sink's lock, as the real one does.
class FakeChannelManager final : public monitor::IChannelManager {
public:
    // Counts the call and records the mode before onInit runs, so onInit can already see them;
    // initSucceeds is answered afterwards.
    bool init(bool serviceMode) override
    {
        ++initCalls;
        initServiceMode = serviceMode;
        if (onInit)
            onInit();
        return initSucceeds;
    }
    const CTolvaneCmnParams& settings() const override { return gatewaySettings; }
    // Installed exactly when skypeProgram is non-empty, which the default value is.
    bool skypeInstalled() const override { return !skypeProgram.empty(); }
    std::string skypePath() const override { return skypeProgram; }
    bool configMissingAtLoad() const override { return configMissing; }
    // A copy of the list: the caller shares the channels but not the vector.
    std::vector<std::shared_ptr<monitor::IChannel>> channelsInOrder() const override { return channels; }
    // The first listed channel with that account number, or nullptr when none has it.
    std::shared_ptr<monitor::IChannel> channelByAccount(int number) const override
    {
        for (const auto& channel : channels) {
            if (channel->hasAccount(number))
                return channel;
        }
        return nullptr;
    }
    void setStateSink(monitor::IStateMessageSink* sink) override
    {
        // The same lock as onStateMessage: once this returns, no message still goes to the sink it
        // replaced.
        std::lock_guard lock(m_sinkLock);
        m_sink = sink;
        ++sinkChanges;
    }
    void onStateMessage(const GATEMONMSG& message) override
    {
        std::lock_guard lock(m_sinkLock);
        if (m_sink)
            m_sink->queueStateMessage(message);
    }
    void changeSettings(const CTolvaneCmnParams& changed) override { gatewaySettings.copyFrom(changed); }
    // A blank channel (account 0, no auth user, port 0) flagged not loaded until addChannel takes
    // it.
    std::shared_ptr<monitor::IChannel> newChannel() override
    {
        calls.add("newChannel");
        auto channel = std::make_shared<FakeChannel>(0, "", 0);
        channel->isNotLoaded = true;
        return channel;
    }
    void suggestNext() override { calls.add("suggestNext"); }
    int nextAuthId() const override { return suggestedAuthId; }
    int nextLocalPort() const override { return suggestedLocalPort; }
    bool addChannel(std::shared_ptr<monitor::IChannel> channel) override
    {
        calls.add("addChannel");
        // Refuses a null channel or one without an auth user, leaving the list unchanged.
        if (!channel || channel->profile().authUser.empty())
            return false;
        if (auto* fake = dynamic_cast<FakeChannel*>(channel.get()))
            fake->isNotLoaded = false;
        channels.push_back(std::move(channel));
        return true;
    }
    bool removeChannel(const monitor::IChannel* channel) override
    {
        calls.add("removeChannel");
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            // Matched by address; the return right after erase keeps the invalidated iterator from
            // being used.
            if (it->get() == channel) {
                channels.erase(it);
                return true;
            }
        }
        return false;
    }
    int validateChannel(const monitor::IChannel&, const monitor::IChannel*, void*) override
    {
        calls.add("validateChannel");
        // channelValid picks which of the two answers is given.
        return channelValid ? 1 : 2;
    }
    bool saveConfiguration() override
    {
        calls.add("saveConfiguration");
        if (onSave)
            onSave();
        return saveSucceeds;
    }
    void restartServices() override { calls.add("restartServices"); }
    bool retryChannelListener() override
    {
        // Each try is counted, whatever `listening` answers.
        ++listenRetries;
        return listening;
    }
    bool importProvisioning(void*, const std::string& path) override
    {
        calls.add("importProvisioning " + path);
        if (onImport)
            onImport();
        return importSucceeds;
    }
    bool openServiceLog() override
    {
        calls.add("openServiceLog");
        return hasServiceLog;
    }
    bool openMonitorLog() override
    {
        calls.add("openMonitorLog");
        return hasMonitorLog;
    }

    monitor::IStateMessageSink* sink()
    {
        // Read under the sink lock, as setStateSink writes it.
        std::lock_guard lock(m_sinkLock);
        return m_sink;
    }

    // Adds a channel at the end of the list.
    FakeChannel& add(int account, const std::string& authUser, int localPort)
    {
        // Unlike addChannel, not journaled and not checked for an empty auth user.
        auto channel = std::make_shared<FakeChannel>(account, authUser, localPort);
        channels.push_back(channel);
        return *channel;
    }

    CTolvaneCmnParams gatewaySettings;
    bool initSucceeds = true;
    bool configMissing = false;
    std::string skypeProgram = "/usr/lib/velmar/Skype";
    std::vector<std::shared_ptr<monitor::IChannel>> channels;
    std::function<void()> onInit;
    std::function<void()> onSave; // runs inside each save
    std::function<void()> onImport; // runs inside each import
    // The window's start-up loads beside its thread.
    std::atomic<int> initCalls{0};
    bool initServiceMode = true;
    int suggestedAuthId = 10000;
    int suggestedLocalPort = 5070;
    bool channelValid = true;
    bool saveSucceeds = true;
    // The window's tries of its listener's port; `listening` is what each answers.
    int listenRetries = 0;
    bool listening = true;
    bool importSucceeds = true;
    bool hasServiceLog = true;
    bool hasMonitorLog = true;
    // The command operations asked of the manager, in order.
    CallJournal calls;
    // Counts every setStateSink call, a null sink included.
    int sinkChanges = 0;

private:
    std::mutex m_sinkLock;
    monitor::IStateMessageSink* m_sink = nullptr;
};

// Records the manager it was started for and counts starts and stops; start always succeeds.
class FakeServiceChecker final : public monitor::IServiceChecker {
public:
    bool start(monitor::IChannelManager& manager) override
    {
        owner = &manager;
        ++starts;
        return true;
    }
    void stop() override { ++stops; }

    monitor::IChannelManager* owner = nullptr;
    int starts = 0;
    int stops = 0;
};

} // namespace vt_test
