#include "channel/audio/SkypeToGateSound.h"

#include "channel/audio/CaptureFrameQueue.h"
#include "channel/audio/SkypeAudioFormat.h"

#include <algorithm>

CSkypeToGateSound::CSkypeToGateSound()
{
    // A bridge that cannot listen keeps port 0 and simply never gets a client.
    m_comm.listen(CSockSender::receive, "127.0.0.1");
}

int CSkypeToGateSound::Read(std::int16_t* samples, int milliseconds, std::int64_t timestamp)
{
    if (muteFlag() != 0 || !skypeaudio::isWholeTenMs(milliseconds)) {
        return 0;
    }
    const bool skipped = m_nextSlotMs >= 0 && timestamp > m_nextSlotMs;
    m_nextSlotMs = timestamp + milliseconds;
    const int count = milliseconds * skypeaudio::kEngineSamplesPerMs;
    CSockSender* connection = m_comm.connection();
    if (connection != nullptr && connection->mode() == CSockSender::receive) {
        // The engine skips the slots of a send tick held up beyond what it makes up for: the audio queued for
        // them is stale, and played now it would stand as delay until the queue drained it.
        if (skipped) {
            connection->keepNewestQueued(CCaptureFrameQueue::kTargetSamples);
        }
        connection->readFrame(samples, count);
    } else {
        std::fill_n(samples, count, std::int16_t{0});
    }
    m_tone.mixInto(samples, count);
    return count * 2;
}

void CSkypeToGateSound::setMuteFlag(int muted)
{
    const int was = m_muted.exchange(muted, std::memory_order_relaxed);
    if (was == 0 || muted != 0) {
        return;
    }
    if (CSockSender* connection = m_comm.connection()) {
        connection->keepNewestQueued(CCaptureFrameQueue::kTargetSamples);
    }
}

int CSkypeToGateSound::queuedSamples() const
{
    CSockSender* connection = m_comm.connection();
    return connection != nullptr ? connection->queuedSamples() : 0;
}

CSkypeToGateSound* getCaptureBridge(ICall* call)
{
    if (call == nullptr) {
        return nullptr;
    }
    MTObjects::THolder<ISoundCapture> capture;
    call->GetSoundCapture(&capture);
    return dynamic_cast<CSkypeToGateSound*>(capture.Get());
}
