#include "host/StopThread.h"

#include "common/ErrorLog.h"
#include "common/FileLogger.h"

#include <array>
#include <system_error>

namespace host {

CStopThread::~CStopThread()
{
    stop();
}

bool CStopThread::start(platform::NamedEvent* allChannels, platform::NamedEvent* channel, StopHandler onStop)
{
    if (!allChannels || m_thread.joinable()) {
        cmnErrorLog("Cannot create stop channel thread!", -1);
        return false;
    }
    m_wake.clear();
    try {
        m_thread = std::thread([this, allChannels, channel, onStop = std::move(onStop)] {
            run(allChannels, channel, onStop);
        });
    } catch (const std::system_error& failure) {
        cmnErrorLog("Cannot create stop channel thread!", failure.code().value());
        return false;
    }
    return true;
}

void CStopThread::stop()
{
    if (!m_thread.joinable())
        return;
    m_wake.wake();
    m_thread.join();
}

void CStopThread::run(platform::NamedEvent* allChannels, platform::NamedEvent* channel, const StopHandler& onStop)
{
    logger()->log(CFileLogger::info, "Synchronization thread is running");
    // The all-channels event comes first: when both are set, the global request is the one reported.
    const std::array<const platform::NamedEvent*, 2> events{allChannels, channel};
    const platform::WaitResult result = platform::waitForEvents(events, platform::kWaitForever, &m_wake);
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
