#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/EngineObjectCount.h"

#include <cstdint>

// The audio sink of a call, implemented by the channel core. Write runs on the RTP receive thread.
class ISoundPlayer : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual bool Start(int first, int second) = 0;
    // Also called when receiving pauses.
    virtual bool Stop() = 0;
    virtual int Write(const std::int16_t* samples, int milliseconds, std::int64_t timestamp) = 0;
    virtual void SetMuted(int muted) = 0;
    // Called by the send tick with 0 after every captured frame.
    virtual void OnCaptured(int value) = 0;
    virtual bool IsMuted() = 0;
    virtual void SetVolume(int volume) = 0;
    virtual int GetVolume() = 0;

protected:
    ~ISoundPlayer() override = default;

private:
    EngineObjectCount objectCount{EngineObjectKind::SoundPlayer};
};
