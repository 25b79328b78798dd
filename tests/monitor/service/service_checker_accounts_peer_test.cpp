// The service checker reading the real gateway service (the program under the built-in supervisor, running
// a gateway with a real channel account).
#include "channel/state/GateMonMsg.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/checkers/ServiceChecker.h"
#include "monitor/service/service/ServicePaths.h"
#include "monitor/service/supervisor/SupervisorStatus.h"
#include "monitor/service/service/TolvaneMonService.h"

#include "support/WaitUntil.h"
#include "support/monitor/UsableGateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace monitor;

namespace {

// The installing side runs in this process; the service's work runs in the real program.
class InstallerOnlyWork final : public IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent&) override {}
};

// Ends the service the test started, whatever the test left undone.
class ServiceReaper {
public:
    ~ServiceReaper()
    {
        if (m_status && processStartTime(m_status->pid) == m_status->startTime)
            kill(m_status->pid, SIGKILL);
    }
    void watch(const SupervisorStatus& status) { m_status = status; }

private:
    std::optional<SupervisorStatus> m_status;
};

class LastServiceCode {
public:
    void take(const GATEMONMSG& record)
    {
        std::lock_guard lock(m_lock);
        m_last = record.sipState;
        m_wrongRecord = m_wrongRecord || record.channel != -1 || record.skypeState != 0;
    }
    bool waitFor(std::int32_t code)
    {
        return testsupport::waitUntil([&] {
            std::lock_guard lock(m_lock);
            return m_last == code;
        });
    }
    bool wrongRecordSeen()
    {
        std::lock_guard lock(m_lock);
        return m_wrongRecord;
    }

private:
    std::mutex m_lock;
    std::int32_t m_last = 0;
    bool m_wrongRecord = false;
};

// The service runs only with a channel it can run.
class ServiceCheckerPeer : public vt_test::UsableGatewayTest {};

TEST_F(ServiceCheckerPeer, FollowsTheServiceFromNotInstalledToRunningAndUnreadable)
{
    InstallerOnlyWork work;
    CTolvaneMonService service{work};
    CGatewayService gateway(service);
    LastServiceCode codes;
    CServiceChecker checker(gateway);
    ASSERT_TRUE(checker.start([&](const GATEMONMSG& record) { codes.take(record); }));
    EXPECT_TRUE(codes.waitFor(GMS_SERVICE_NOT_INSTALLED));

    const std::vector<std::string> commandLine{std::string(VT_BIN_DIR) + "/VelmarTolvaneMon", "service"};
    ASSERT_TRUE(service.Install(&commandLine));
    EXPECT_TRUE(codes.waitFor(GMS_SERVICE_STOPPED));
    ASSERT_TRUE(service.Start());
    EXPECT_TRUE(codes.waitFor(GMS_SERVICE_RUNNING));
    ServiceReaper reaper;
    const auto status = readSupervisorStatus();
    ASSERT_TRUE(status);
    reaper.watch(*status);

    // The service runs but what it reported cannot be read.
    std::ofstream(supervisorStatusPath(), std::ios::trunc) << "not a status\n";
    EXPECT_TRUE(codes.waitFor(GMS_SERVICE_NOT_ACCESSIBLE));
    EXPECT_TRUE(writeSupervisorStatus(*status));
    EXPECT_TRUE(codes.waitFor(GMS_SERVICE_RUNNING));

    const auto stopping = std::chrono::steady_clock::now();
    checker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(600));
    EXPECT_FALSE(codes.wrongRecordSeen());

    EXPECT_TRUE(service.StopService());
    EXPECT_TRUE(service.Remove());
}

} // namespace
