#include "channel/audio/GateToSkypeSound.h"

#include <algorithm>

CGateToSkypeSound::CGateToSkypeSound()
{
    // A bridge that cannot listen keeps port 0 and simply never gets a client.
    m_comm.listen(CSockSender::send, "127.0.0.1");
}

int CGateToSkypeSound::Write(const std::int16_t* samples, int milliseconds, std::int64_t)
{
    if (muteFlag() != 0 || !skypeaudio::isWholeTenMs(milliseconds)) {
        return 0;
    }
    const int count = milliseconds * skypeaudio::kEngineSamplesPerMs;
    CSockSender* connection = m_comm.connection();
    for (int done = 0; done < count;) {
        const int take = std::min(count - done, (skypeaudio::kSkypeFrameSamples - m_outputFill) / 2);
        const int after = done + take;
        const std::int16_t following = after < count ? samples[after] : samples[after - 1];
        skypeaudio::doubleRate(samples + done, take, following, m_output + m_outputFill);
        m_outputFill += 2 * take;
        done = after;
        if (m_outputFill == skypeaudio::kSkypeFrameSamples) {
            if (connection != nullptr && connection->mode() == CSockSender::send) {
                connection->sendFrame(m_output);
            }
            m_outputFill = 0;
        }
    }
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
