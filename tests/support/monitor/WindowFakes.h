#pragma once

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/IChannel.h"
#include "monitor/service/IChannelManager.h"
#include "monitor/service/IServiceChecker.h"
#include "monitor/service/IStateMessageSinks.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
    message.channel = static_cast<std::int16_t>(channel);
    message.sipState = sipState;
    message.skypeState = skypeState;
    message.balance = balance;
    gateMonSetText(message.peer, peer);
    return message;
}

class FakeChannel final : public monitor::IChannel {
public:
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
    monitor::ChannelProcessStatus getProcessStatus() override
    {
        ++statusChecks;
        if (std::this_thread::get_id() != checkingThread)
            ++checksOnOtherThreads;
        return {hostRunning.load(), skypeRunning.load()};
    }

    std::atomic<bool> isDisabled{false};
    std::atomic<bool> hasFailedLogon{false};
    std::atomic<bool> hostRunning{false};
    std::atomic<bool> skypeRunning{false};
    std::string configuredUser; // set before the window reads it, or under no other thread
    std::string currentUser;
    std::atomic<int> statusChecks{0};
    // Status checks made on a thread other than the one that made the channel (the window's).
    std::atomic<int> checksOnOtherThreads{0};

private:
    CTolvaneProfileParams m_profile;
    mutable std::mutex m_lock;
    const std::thread::id checkingThread = std::this_thread::get_id();
};

// A channel manager whose load answers as scripted; its dispatcher hands every message to the sink under
// the sink's lock, as the real one does.
class FakeChannelManager final : public monitor::IChannelManager {
public:
    bool init(bool serviceMode) override
    {
        ++initCalls;
        initServiceMode = serviceMode;
        if (onInit)
            onInit();
        return initSucceeds;
    }
    const CTolvaneCmnParams& settings() const override { return gatewaySettings; }
    bool skypeInstalled() const override { return !skypeProgram.empty(); }
    std::string skypePath() const override { return skypeProgram; }
    bool configMissingAtLoad() const override { return configMissing; }
    std::vector<std::shared_ptr<monitor::IChannel>> channelsInOrder() const override { return channels; }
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
    monitor::IStateMessageSink* sink()
    {
        std::lock_guard lock(m_sinkLock);
        return m_sink;
    }

    // Adds a channel at the end of the list.
    FakeChannel& add(int account, const std::string& authUser, int localPort)
    {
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
    int initCalls = 0;
    bool initServiceMode = true;
    int sinkChanges = 0;

private:
    std::mutex m_sinkLock;
    monitor::IStateMessageSink* m_sink = nullptr;
};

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
