/*
 * Digits are queued under one mutex and handed to a worker thread that the first post starts; the
 * thread waits on the condition variable, takes digits front first and sends each with the lock
 * released, so post never waits on the Skype client. The destructor closes the queue before
 * stopping the thread, and wake, given as the stop callback, lets the waiting thread see the stop
 * request.
 */
#include "channel/bridge/SkypeDigitSender.h"

#include "common/FileLogger.h"
#include "skype/protocol/SkypeProtocol.h"

CSkypeDigitSender::~CSkypeDigitSender()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the stop so that a post arriving during shutdown cannot queue a digit or
        // start the thread again.
        m_closed = true;
    }
    m_thread.stop();
}

void CSkypeDigitSender::post(MTObjects::THolder<ISkypeCall> call, long skypeId, std::string digit)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        // The thread starts with the first digit: most channels never see one.
        if (!m_thread.running())
            m_thread.start([this](std::stop_token stop) { run(stop); }, [this] { wake(); });
        m_queue.push_back({std::move(call), skypeId, std::move(digit)});
    }
    m_changed.notify_one();
}

void CSkypeDigitSender::wake()
{
    // Taking the lock orders the wake-up after the thread's last look at the token.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_changed.notify_all();
}

void CSkypeDigitSender::run(std::stop_token stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return stop.stop_requested() || !m_queue.empty(); });
        // The stop is tested before the queue, so digits still queued when the stop comes are
        // dropped unsent.
        if (stop.stop_requested())
            return;
        const Digit digit = std::move(m_queue.front());
        m_queue.pop_front();
        // Released during the send so that post can keep queueing while the Skype client is slow
        // to answer.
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
    } catch (const SkypeRefusal&) {
        logger()->log(CFileLogger::error, "Could not send DTMF char for (skypeid: %ld)", digit.skypeId);
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: Could not send DTMF char for (skypeid: %ld): %s",
                      digit.skypeId, failure.what());
    }
}
