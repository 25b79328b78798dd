/*
 * Runs one owned thread that waits on the all-channels event, the channel's own event and a
 * private wake flag. It logs what ended the wait and then calls the stop handler, unless a wake
 * through stop ended it. start clears the flag before each start and refuses while a thread runs.
 * The destructor stops and joins any thread still running.
 */
#include "host/StopThread.h"

#include "common/ErrorLog.h"
#include "common/FileLogger.h"

#include <array>

namespace host {

CStopThread::~CStopThread()
{
    stop();
}

bool CStopThread::start(platform::NamedEvent* allChannels, platform::NamedEvent* channel, StopHandler onStop)
{
    if (!allChannels || m_thread.running()) {
        cmnErrorLog("Cannot create stop channel thread!", -1);
        return false;
    }
    // Cleared so that a wake left from an earlier stop does not end the new wait at once.
    m_wake.clear();
    auto body = [this, allChannels, channel, onStop = std::move(onStop)](std::stop_token) {
        run(allChannels, channel, onStop);
    };
    std::error_code failure;
    if (!m_thread.start(std::move(body), [this] { m_wake.wake(); }, &failure)) {
        cmnErrorLog("Cannot create stop channel thread!", failure.value());
        return false;
    }
    return true;
}

void CStopThread::stop()
{
    m_thread.stop();
}

void CStopThread::run(platform::NamedEvent* allChannels, platform::NamedEvent* channel, const StopHandler& onStop)
{
    logger()->log(CFileLogger::info, "Synchronization thread is running");
    // The all-channels event comes first: when both are set, the global request is the one reported.
    const std::array<const platform::NamedEvent*, 2> events{allChannels, channel};
    const platform::WaitResult result = platform::waitForEvents(events, platform::kWaitForever, &m_wake);
    // Only a wake skips the handler; any other result, a failed wait included, still stops the
    // channel.
    if (result.status != platform::WaitResult::Woken) {
        if (result.status == platform::WaitResult::Signalled && result.index == 0) {
            logger()->log(CFileLogger::info, "Channel is stopping due to a global stop request");
        } else if (result.status == platform::WaitResult::Signalled) {
            logger()->log(CFileLogger::info, "Channel is stopping due to a localized stop request");
            channel->reset();
        } else {
            logger()->log(CFileLogger::error, "Channel is stopping due to wrong stop request");
        }
        onStop();
    }
    logger()->log(CFileLogger::info, "Synchronization thread exited");
}

} // namespace host
