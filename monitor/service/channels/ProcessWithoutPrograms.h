#pragma once

#include "monitor/service/channels/IChannelProcess.h"

#include <cstdint>
#include <optional>
#include <string>

namespace monitor {

// The processes of a channel that has no programs to run (no process factory was given): it cannot log
// on, and every program operation fails or finds nothing.
class CProcessWithoutPrograms : public IChannelProcess {
public:
    bool logon(bool) override { return false; }
    void releaseLogon() override {}
    bool start(int, std::uint32_t) override { return false; }
    int startConfiguration() override { return -1; }
    int restartIfNeeded(int) override { return 0; }
    int statusWaitFactor() override { return 0; }
    bool loginTimedOut() override { return false; }
    ChannelProcessStatus getProcessStatus() override { return {}; }
    void stopGracefully() override {}
    ChannelProcessStatus forceStop(bool) override { return {}; }
    uid_t accountUid() const override { return static_cast<uid_t>(-1); }
    bool readSkypeUser() override { return false; }
    std::optional<skype::SkypeWindow> findSkypeWindow() override { return std::nullopt; }
    std::string skypeFolder() const override { return {}; }
    bool placeSkypeWindow(const skype::SkypeWindow&, int, int) override { return false; }
    bool openLog() override { return false; }
    bool createAccount(void*, bool*) override { return false; }
    bool deleteChannel(void*) override { return false; }
};

} // namespace monitor
