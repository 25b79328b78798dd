#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/EngineObjectCount.h"

#include <cstdint>

// The audio source of a call, implemented by the channel core. Read runs on the media timer thread.
class ISoundCapture : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual bool Start(int first, int second) = 0;
    virtual bool Stop() = 0;
    // Fills up to `milliseconds` of 8 kHz 16-bit samples; returns the bytes delivered.
    virtual int Read(std::int16_t* samples, int milliseconds, std::int64_t timestamp) = 0;
    virtual void SetMuted(int muted) = 0;
    virtual bool IsMuted() = 0;
    virtual void SetVolume(int volume) = 0;
    virtual int GetVolume() = 0;
    // The engine asks for an in-band tone of this DTMF event to be mixed in, until StopTone.
    virtual void StartTone(int event) = 0;
    virtual void StopTone() = 0;
    virtual double GetGain() { return 1.0; }
    virtual double GetOffset() { return 0.0; }
    virtual bool ReservedQuery() { return false; }

protected:
    ~ISoundCapture() override = default;

private:
    EngineObjectCount objectCount{EngineObjectKind::SoundCapture};
};
