#pragma once

#include "monitor/service/channels/IChannelProcess.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vt_test {

// A channel's processes for tests that never start its programs: every program operation fails or finds
// nothing; the test's process gives the logon and stop operations it watches.
class ProcessWithoutPrograms : public monitor::IChannelProcess {
public:
    bool start(int, std::uint32_t) override { return false; }
    int startConfiguration() override { return -1; }
    int statusWaitFactor() override { return 0; }
    bool loginTimedOut() override { return false; }
    bool readSkypeUser() override { return false; }
    std::optional<skype::SkypeWindow> findSkypeWindow() override { return std::nullopt; }
    std::string skypeFolder() const override { return {}; }
    bool placeSkypeWindow(const skype::SkypeWindow&, int, int) override { return false; }
    bool openLog() override { return false; }
    bool createAccount(void*, bool*) override { return false; }
    bool deleteChannel(void*) override { return false; }
};

} // namespace vt_test
