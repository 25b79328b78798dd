#pragma once

#include "monitor/service/accounts/ChannelAccount.h"
#include "monitor/service/channels/ChannelProcessFactory.h"
#include "monitor/service/channels/IChannelProcess.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace monitor {

class CTolvaneObj;
class IChannelOwner;

// The processes of one channel: the logon to its local account, and its Skype client and channel host
// program started as that account, found again in /proc by real uid and image name, and stopped through
// the channel's stop event or by force. It is used only under the channel's lock, one operation at a time;
// the channel's flags it reads (logged in, the confirmation event) are written by the state listener.
class CChannelProcess final : public IChannelProcess {
public:
    static constexpr const char* kHostImage = "VelmarTolvane";
    static constexpr const char* kSkypeImage = "Skype";
    static constexpr const char* kSkypeUpdaterImage = "SkypePM";
    static constexpr const char* kSkypeSetupImage = "SkypeSetup";

    CChannelProcess(CTolvaneObj& channel, IChannelOwner& owner, ChannelProcessSettings settings);
    ~CChannelProcess() override;

    bool logon(bool created) override;
    void releaseLogon() override;
    bool start(int startIndex, std::uint32_t confirmWaitMs) override;
    int startConfiguration() override;
    int restartIfNeeded(int startIndex) override;
    int statusWaitFactor() override;
    bool loginTimedOut() override;
    ChannelProcessStatus getProcessStatus() override;
    void stopGracefully() override;
    ChannelProcessStatus forceStop(bool keepSkype) override;
    uid_t accountUid() const override;
    bool readSkypeUser() override;
    std::optional<skype::SkypeWindow> findSkypeWindow() override;
    std::string skypeFolder() const override;
    bool placeSkypeWindow(const skype::SkypeWindow& window, int left, int top) override;
    bool openLog() override;
    bool createAccount(void* ownerWindow, bool* userPassProblem) override;
    bool deleteChannel(void* ownerWindow) override;

    // The process is a live one of the channel's account.
    bool runsUnderChannel(pid_t pid);
    const std::string& channelFolder() const { return m_account.channelFolder(); }

private:
    // The Skype client or the channel host program started as the channel's account and found running under
    // it; 0 when it could not be.
    pid_t startChecked(const std::vector<std::string>& argv, bool host);
    // Entry `startIndex` of the processors, modulo their number.
    void placeOnProcessor(pid_t pid, const std::vector<int>& processors, int startIndex, bool host);
    // What every start of the channel host program needs first.
    void prepareHostStart();
    // Starts the Skype client (step 5 of a start); 0 when it failed (and was logged).
    pid_t startSkypeClient(bool minimized);
    std::vector<std::string> hostArgv(bool configuration) const;
    bool mayStart() const;
    void report(std::int32_t sipState, std::uint32_t skypeState);
    std::string accountName() const;

    CTolvaneObj& m_channel;
    IChannelOwner& m_owner;
    ChannelProcessSettings m_settings;
    CChannelAccount m_account;
    int m_accountTaken = -1;
    pid_t m_skypePid = 0;
    bool m_started = false;
    std::uint64_t m_startTick = 0;
};

} // namespace monitor
