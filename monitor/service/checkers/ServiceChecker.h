#pragma once

#include "channel/state/GateMonMsg.h"
#include "monitor/service/checkers/IServiceChecker.h"
#include "platform/OwnedThread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

// The main window's watcher of the gateway service: every 500 ms it reads the service's state and reports
// it as a record that names no channel, sipState 300 not installed, 302 stopped, 303 not readable, 301 any
// other state (running, pending, paused), whether or not it changed.
namespace monitor {

class IGatewayService;

class CServiceChecker final : public IServiceChecker {
public:
    using Report = std::function<void(const GATEMONMSG&)>;
    static constexpr std::uint32_t kPeriodMs = 500;

    // The service outlives the checker.
    explicit CServiceChecker(const IGatewayService& service);
    ~CServiceChecker() override;
    CServiceChecker(const CServiceChecker&) = delete;
    CServiceChecker& operator=(const CServiceChecker&) = delete;

    // Reports through `report`; what it reports to outlives the thread. False when the thread could not be
    // made. A running checker is stopped first.
    bool start(Report report);
    // The main window's form: reports to the manager's dispatcher.
    bool start(IChannelManager& owner) override;
    // Ends the thread and waits for it: at most the state query in progress. Harmless when none runs.
    void stop() override;

    // The thread: reports until the stop.
    void run(const std::stop_token& stop);

    // The report code of a state as the service wrapper reads it.
    static std::int32_t codeOf(std::int32_t state);

private:
    const IGatewayService& m_service;
    Report m_report;
    std::mutex m_pauseLock;
    std::condition_variable_any m_pause;
    platform::OwnedThread m_thread;
};

} // namespace monitor
