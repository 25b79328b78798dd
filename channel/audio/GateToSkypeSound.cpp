/*
 * Converts 8 kHz engine audio to 16 kHz, collects it into 20 ms frames of 320 samples, and sends
 * each full frame to the connected client. Frames the real-time pace refuses are dropped.
 */
#include "channel/audio/GateToSkypeSound.h"

#include "common/FileLogger.h"

#include <algorithm>

namespace {

// One frame of kSkypeFrameSamples at 16 kHz.
constexpr std::chrono::milliseconds kFrameTime(20);
// Frames that may follow one another at once after a pause: the arrival jitter of a steady stream.
constexpr int kBurstFrames = 4;

} // namespace

// The pace admits one 20 ms frame per 20 ms, with up to 4 frames at once after a pause.
CGateToSkypeSound::CGateToSkypeSound(CRealTimePace::Clock clock)
    : m_pace(kFrameTime, kBurstFrames, std::move(clock))
{
    // A bridge that cannot listen keeps port 0 and simply never gets a client.
    m_comm.listen(CSockSender::send, "127.0.0.1");
}

CGateToSkypeSound::~CGateToSkypeSound()
{
    if (const std::uint64_t paced = m_pace.refused(); paced > 0)
        logger()->log(CFileLogger::warning, "PBX audio came faster than real time: %llu frames to Skype dropped",
                      static_cast<unsigned long long>(paced));
}

int CGateToSkypeSound::Write(const std::int16_t* samples, int milliseconds, std::int64_t)
{
    // Nothing is taken while muted, and nothing for lengths that are not a positive multiple of 10
    // ms.
    if (muteFlag() != 0 || !skypeaudio::isWholeTenMs(milliseconds)) {
        return 0;
    }
    const int count = milliseconds * skypeaudio::kEngineSamplesPerMs;
    CSockSender* connection = m_comm.connection();
    for (int done = 0; done < count;) {
        // Each input sample yields two output samples, so only half the room left in the frame can
        // be filled. For example, 30 ms is 240 samples: 160 of them fill one frame, and the other
        // 80 half-fill the next, which waits for the following call.
        const int take = std::min(count - done, (skypeaudio::kSkypeFrameSamples - m_outputFill) / 2);
        const int after = done + take;
        // The sample after this piece is used for interpolation. Across a frame boundary it is the
        // real next input; at the end of the call, the last sample is repeated.
        const std::int16_t following = after < count ? samples[after] : samples[after - 1];
        skypeaudio::doubleRate(samples + done, take, following, m_output + m_outputFill);
        m_outputFill += 2 * take;
        done = after;
        if (m_outputFill == skypeaudio::kSkypeFrameSamples) {
            // A frame is discarded without a client, with a receive-mode connection, or when the
            // pace refuses it. The fill is reset either way.
            if (connection != nullptr && connection->mode() == CSockSender::send && m_pace.admit()) {
                connection->sendFrame(m_output);
            }
            m_outputFill = 0;
        }
    }
    // The return value is bytes of 8 kHz input consumed.
    return count * 2;
}

std::uint64_t CGateToSkypeSound::droppedFrames() const
{
    const CSockSender* connection = m_comm.connection();
    return connection != nullptr ? connection->droppedFrames() : 0;
}

CGateToSkypeSound* getPlayerBridge(ICall* call)
{
    if (call == nullptr) {
        return nullptr;
    }
    MTObjects::THolder<ISoundPlayer> player;
    call->GetSoundPlayer(&player);
    return dynamic_cast<CGateToSkypeSound*>(player.Get());
}
