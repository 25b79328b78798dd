#pragma once

#include "common/MTReferencedTypeBase.h"

#include <cstdint>

// Gets the PCM frames of both directions of a call: every frame sent (or a frame of silence when
// none could be read) on the media timer thread, every frame received on the RTP receive thread.
class IAudioTap : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void OnAudioFrame(const std::int16_t* samples, int sampleCount) = 0;

protected:
    ~IAudioTap() override = default;
};
