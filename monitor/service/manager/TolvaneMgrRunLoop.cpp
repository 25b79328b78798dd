// The service's run loop: the after-boot delay, the passes that keep every channel running, and the
// orderly stop of every channel.
#include "monitor/service/manager/TolvaneMgr.h"

#include "common/ErrorLog.h"
#include "common/FileLogger.h"
#include "monitor/service/channels/SharedProcessListing.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/service/ServiceStatus.h"

#include <algorithm>

namespace monitor {
namespace {

constexpr int kSlicesPerFactor = 5;
constexpr int kSlicesPerPass = 25;
constexpr std::uint64_t kBootGraceSeconds = 120;
constexpr int kStopChecks = 100;

} // namespace

void CTolvaneMgr::serviceRun(platform::ManualResetEvent& stopEvent)
{
    init(true);
    CFileLogger* log = logger();
    if (!m_skypeInstalled) {
        log->log(CFileLogger::error, "Gateway service cannot be started, Skype not installed");
    } else if (countUsableChannels() == 0) {
        log->log(CFileLogger::error, "Gateway service cannot be started, no channels available");
    } else {
        if (!m_allChannelsEvent)
            openAllChannelsEvent();
        log->log(CFileLogger::info, "Gateway service is now running");
        // On the service's worker thread itself: the loop holds nothing of a thread of its own (its shared
        // look at the processes is opened and closed within each pass), and the rights that init enabled
        // are this thread's.
        runLoop(stopEvent);
    }
    log->log(CFileLogger::info, "Gateway service is shutting down");
    shutdown();
}

bool CTolvaneMgr::openAllChannelsEvent()
{
    SyncStopHandle event;
    const int result = cmnGetSyncStop(0, kAllChannelsEventName, event);
    if (!event || !event->canSignal()) {
        cmnErrorLog("Cannot get the stop event of all channels", result);
        return false;
    }
    m_allChannelsEvent = std::move(event);
    return true;
}

void CTolvaneMgr::runLoop(const platform::ManualResetEvent& stopEvent)
{
    if (runPasses(stopEvent))
        logger()->log(CFileLogger::warning, "STOP request received, stopping channels");
    else
        logger()->log(CFileLogger::error, "All channnels were disabled due to runtime conditions, gateway is stopping");
    m_services.gatewayService.setStatus(SERVICE_STOP_PENDING, kServiceWaitHint);
    stopAllChannels();
    shutdown();
}

bool CTolvaneMgr::waitSlices(const platform::ManualResetEvent& stopEvent, std::uint64_t ms, CTolvaneObj* previous)
{
    IRunLoopClock& clock = m_services.clock;
    if (!previous) {
        // Nothing to look at between slices: one wait, which the stop ends at once, so that an idle service
        // wakes once a pass instead of five times a second.
        if (ms == 0)
            return false;
        if (clock.waitForStop(stopEvent, static_cast<std::uint32_t>(ms)))
            return true;
        CSharedProcessListing::renew();
        return false;
    }
    while (ms > 0) {
        const auto slice = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, kSliceMs));
        if (clock.waitForStop(stopEvent, slice))
            return true;
        ms -= slice;
        CSharedProcessListing::renew();
        if (previous)
            previous->process()->getProcessStatus();
    }
    return false;
}

bool CTolvaneMgr::runPasses(const platform::ManualResetEvent& stopEvent)
{
    CFileLogger* log = logger();
    IRunLoopClock& clock = m_services.clock;
    const std::uint64_t deadline = (static_cast<std::uint64_t>(std::max(m_settings.autoStartInitDelay, 0)) + kBootGraceSeconds) * 1000;
    const std::uint64_t sinceBoot = clock.sinceBootMs();
    if (sinceBoot < deadline) {
        log->log(CFileLogger::info, "Gateway service is entering an after-boot delay of %d msec",
                 static_cast<int>(deadline - sinceBoot));
        // Waiting on the stop event like every other wait, so that a stop during the delay is seen at once.
        if (waitSlices(stopEvent, deadline - sinceBoot, nullptr))
            return true;
    }
    // The event outlives the channels of an earlier run: left set, it would stop every channel at its start.
    if (m_allChannelsEvent)
        m_allChannelsEvent->reset();

    const std::shared_ptr<CTolvaneObj> master = findChannel(m_settings.masterChannel);
    if (master)
        log->log(CFileLogger::info, "Master channel is [%s], starting it first", master->authUser.c_str());
    else
        log->log(CFileLogger::warning, "No master channel found, starting channels as were loaded");

    int startIndex = 0;
    for (;;) {
        // Another program may hold the port for a while: each pass tries again, and logs the failure.
        retryChannelListener();
        // Every channel's status check of a pass shares one look at the processes, until a wait or a
        // start or stop makes it old.
        const CSharedProcessListing listing;
        int factor = 0;
        std::shared_ptr<CTolvaneObj> previous;
        if (master) {
            if (stopEvent.isSet())
                return true;
            factor = master->process()->restartIfNeeded(startIndex++);
            previous = master;
        }
        const auto list = channels();
        std::size_t disabled = 0;
        for (const auto& channel : list) {
            if (waitSlices(stopEvent, static_cast<std::uint64_t>(factor) * kSlicesPerFactor * kSliceMs, previous.get()))
                return true;
            // A stop seen nowhere else (a factor of 0 has no wait) must still start nothing more.
            if (stopEvent.isSet())
                return true;
            factor = channel->process()->restartIfNeeded(startIndex);
            if (channel->disabled())
                ++disabled;
            else
                ++startIndex;
            previous = channel;
        }
        if (disabled == list.size())
            return false;
        if (waitSlices(stopEvent, static_cast<std::uint64_t>(kSlicesPerPass) * kSliceMs, nullptr))
            return true;
    }
}

void CTolvaneMgr::stopAllChannels()
{
    // No stop asked for by a channel runs beside this one; those still waiting are covered by it.
    m_stopWorker.close();
    CFileLogger* log = logger();
    IRunLoopClock& clock = m_services.clock;
    const bool service = m_serviceMode;
    const auto list = channels();
    if (m_allChannelsEvent && m_allChannelsEvent->set()) {
        for (const auto& channel : list) {
            const std::uint64_t firstCheck = clock.monotonicMs();
            for (int check = 0; check < kStopChecks; ++check) {
                if (check > 0)
                    clock.sleep(kSliceMs);
                const ChannelProcessStatus status = channel->process()->getProcessStatus();
                if (service)
                    m_services.gatewayService.setStatus(SERVICE_STOP_PENDING, kServiceWaitHint);
                if (!status.hostRunning && !status.skypeRunning) {
                    log->log(CFileLogger::info, " - channel %s stopped in %d msec", channel->authUser.c_str(),
                             static_cast<int>(clock.monotonicMs() - firstCheck));
                    break;
                }
            }
        }
        m_allChannelsEvent->reset();
    } else {
        for (const auto& channel : list) {
            channel->process()->forceStop(false);
            if (service)
                m_services.gatewayService.setStatus(SERVICE_STOP_PENDING, kServiceWaitHint);
        }
    }
    log->log(CFileLogger::warning, "Gateway service has now all channels stopped");
    // Stopped is the wrapper's last report, once this process is done: until then it is a pending stop.
    if (service)
        m_services.gatewayService.setStatus(SERVICE_STOP_PENDING, kServiceWaitHint);
}

} // namespace monitor
