#pragma once

#include "channel/audio/DtmfToneMixer.h"
#include "channel/audio/SkypeSockComm.h"
#include "common/MTReferencedTypeBase.h"
#include "engine/api/ICall.h"
#include "engine/api/ISoundCapture.h"

#include <atomic>
#include <cstdint>

// The capture of a PBX call: the Skype client connects to port() and delivers the Skype call's audio, which
// the engine reads here for encoding. Digits the engine asks to send in band are mixed in as DTMF tones.
// Created muted; the PBX side clears the mute flag while the call is up.
class CSkypeToGateSound : public ISoundCapture {
public:
    CSkypeToGateSound();

    bool IsObjectValid() const override { return true; }

    bool Start(int, int) override { return true; }
    bool Stop() override { return true; }
    // Fills any whole number of 10 ms at 8 kHz: the client's audio, silence before it connects. Returns the
    // bytes delivered, 0 (buffer untouched) while muted or for another length. `timestamp` is the slot's start
    // on the call's send clock, in milliseconds: slots the engine skipped show as a jump.
    int Read(std::int16_t* samples, int milliseconds, std::int64_t timestamp) override;
    void SetMuted(int) override {}
    bool IsMuted() override { return false; }
    void SetVolume(int) override {}
    int GetVolume() override { return 0; }
    // The tone of the event is mixed into every Read until StopTone.
    void StartTone(int event) override { m_tone.start(event); }
    void StopTone() override { m_tone.stop(); }

    // The bridge's own mute flag, written by the PBX side (SetMuted belongs to the engine and does nothing).
    // Unmuting keeps only the newest of the audio the client sent meanwhile (the standing delay's worth):
    // what was said before the call was up or while it was held is not for the PBX, and played late it
    // would add its length to the delay until the queue drained it.
    void setMuteFlag(int muted);
    int muteFlag() const { return m_muted.load(std::memory_order_relaxed); }

    // The listening port for the client, 0 when listening failed.
    int port() const { return m_comm.port(); }
    bool hasConnection() const { return m_comm.connection() != nullptr; }
    // Audio received from the client that no Read has taken yet, in 8 kHz samples.
    int queuedSamples() const;

protected:
    ~CSkypeToGateSound() override = default;

private:
    CSkypeSockComm m_comm;
    std::atomic<std::int32_t> m_muted{1};
    // Where the slot after the last one read starts on the send clock; -1 before any read. Read's alone.
    std::int64_t m_nextSlotMs = -1;
    CDtmfToneMixer m_tone;
};

// The capture bridge of a call, null when the call (or its capture) is none or its capture is another
// object. The pointer stays valid while the call holds the bridge.
CSkypeToGateSound* getCaptureBridge(ICall* call);
inline CSkypeToGateSound* getCaptureBridge(const MTObjects::THolder<ICall>& call)
{
    return getCaptureBridge(call.Get());
}
