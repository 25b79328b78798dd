/*
 * Polls the gateway service's state on an owned thread and hands each reading, as a record with
 * channel -1, to a stored callback. start stops any running thread before it replaces the callback
 * and starts a new one. stop and the destructor end the thread and join it.
 */
#include "monitor/service/checkers/ServiceChecker.h"

#include "common/FileLogger.h"
#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/service/ServiceStatus.h"

#include <pthread.h>

#include <chrono>

namespace monitor {

CServiceChecker::CServiceChecker(const IGatewayService& service) : m_service(service) {}

CServiceChecker::~CServiceChecker()
{
    stop();
}

bool CServiceChecker::start(IChannelManager& owner)
{
    // The manager is captured by reference, so it must outlive the thread.
    return start([&owner](const GATEMONMSG& record) { owner.onStateMessage(record); });
}

bool CServiceChecker::start(Report report)
{
    // The old thread is joined before m_report is replaced, so it never calls a callback being
    // overwritten.
    stop();
    m_report = std::move(report);
    logger()->log(CFileLogger::info, "Starting service checker, checking at every [%d] msec",
                  static_cast<int>(kPeriodMs));
    return m_thread.start([this](std::stop_token stop) { run(stop); });
}

void CServiceChecker::stop()
{
    m_thread.stop();
}

std::int32_t CServiceChecker::codeOf(std::int32_t state)
{
    // For example, -1 gives not installed, 0 gives not accessible, SERVICE_STOPPED gives stopped,
    // and any other value, pending or paused included, gives running.
    switch (state) {
    case -1:
        return GMS_SERVICE_NOT_INSTALLED;
    case 0:
        return GMS_SERVICE_NOT_ACCESSIBLE;
    case static_cast<std::int32_t>(SERVICE_STOPPED):
        return GMS_SERVICE_STOPPED;
    default:
        return GMS_SERVICE_RUNNING;
    }
}

void CServiceChecker::run(const std::stop_token& stop)
{
    ::pthread_setname_np(::pthread_self(), "vt-svc-check");
    while (!stop.stop_requested()) {
        GATEMONMSG record;
        record.sipState = codeOf(m_service.queryState());
        record.channel = -1;
        if (m_report)
            m_report(record);
        // The pause ends at once on a stop: the window does not wait for it when it closes.
        std::unique_lock lock(m_pauseLock);
        // The predicate never holds, so spurious wakeups keep waiting, and only the period's end
        // or a stop request ends the wait.
        m_pause.wait_for(lock, stop, std::chrono::milliseconds(kPeriodMs), [] { return false; });
    }
}

} // namespace monitor
