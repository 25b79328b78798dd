#include "channel/bridge/SkypeDigitSender.h"

#include "common/FileLogger.h"
#include "skype/protocol/SkypeProtocol.h"

namespace {


} // namespace

CSkypeDigitSender::~CSkypeDigitSender()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CSkypeDigitSender::post(MTObjects::THolder<ISkypeCall> call, long skypeId, std::string digit)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        // The thread starts with the first digit: most channels never see one.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_queue.push_back({std::move(call), skypeId, std::move(digit)});
    }
    m_changed.notify_one();
}

void CSkypeDigitSender::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        const Digit digit = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        send(digit);
        lock.lock();
    }
}

void CSkypeDigitSender::send(const Digit& digit)
{
    try {
        if (digit.call->GetCallState() != skypeproto::kCallInProgress)
            return;
        digit.call->SendDigit(digit.digit);
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: Could not send DTMF char for (skypeid: %ld): %s",
                      digit.skypeId, failure.what());
    }
}
