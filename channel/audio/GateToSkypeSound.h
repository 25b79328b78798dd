#pragma once

#include "channel/audio/RealTimePace.h"
#include "channel/audio/SkypeAudioFormat.h"
#include "channel/audio/SkypeSockComm.h"
#include "common/MTReferencedTypeBase.h"
#include "engine/api/ICall.h"
#include "engine/api/ISoundPlayer.h"

#include <atomic>
#include <cstdint>

// The player of a PBX call: streams the decoded PBX audio to the Skype client, which connects to port()
// and plays it into the Skype call, at real time at most: frames that come faster (a flood of RTP) are
// dropped and counted. Created muted; the PBX side clears the mute flag while the call is up.
class CGateToSkypeSound : public ISoundPlayer {
public:
    // The pace's clock is the steady clock but in tests that feed audio faster than real time.
    explicit CGateToSkypeSound(CRealTimePace::Clock clock = [] { return std::chrono::steady_clock::now(); });

    bool IsObjectValid() const override { return true; }

    bool Start(int, int) override { return true; }
    bool Stop() override { return true; }
    // Takes any whole number of 10 ms at 8 kHz and passes it on at 16 kHz in frames of 20 ms (an odd 10 ms
    // waits for the next call). Returns the bytes taken, 0 while muted or for another length.
    int Write(const std::int16_t* samples, int milliseconds, std::int64_t timestamp) override;
    void SetMuted(int) override {}
    void OnCaptured(int) override {}
    bool IsMuted() override { return false; }
    void SetVolume(int) override {}
    int GetVolume() override { return 0; }

    // The bridge's own mute flag, written by the PBX side (SetMuted belongs to the engine and does nothing).
    void setMuteFlag(int muted) { m_muted.store(muted, std::memory_order_relaxed); }
    int muteFlag() const { return m_muted.load(std::memory_order_relaxed); }

    // The listening port for the client, 0 when listening failed.
    int port() const { return m_comm.port(); }
    bool hasConnection() const { return m_comm.connection() != nullptr; }
    // Frames dropped because the client did not take them in time.
    std::uint64_t droppedFrames() const;
    // Frames dropped because they came faster than real time.
    std::uint64_t pacedOutFrames() const { return m_pace.refused(); }

protected:
    ~CGateToSkypeSound() override;

private:
    CSkypeSockComm m_comm;
    std::atomic<std::int32_t> m_muted{1};
    std::int16_t m_output[skypeaudio::kSkypeFrameSamples] = {};
    int m_outputFill = 0;
    CRealTimePace m_pace;
};

// The player bridge of a call, null when the call (or its player) is none or its player is another
// object. The pointer stays valid while the call holds the bridge.
CGateToSkypeSound* getPlayerBridge(ICall* call);
inline CGateToSkypeSound* getPlayerBridge(const MTObjects::THolder<ICall>& call) { return getPlayerBridge(call.Get()); }
