#pragma once

#include "engine/media/IMSRTPCodec.h"

struct gsm_state;

// GSM 06.10 full rate: 160 samples (320 bytes of PCM) per 33-byte frame. Encoding and decoding each
// keep their own coder state: the two directions of a call run on different threads, and the
// decoder's history must not feed the encoder's prediction or the other way round.
class GSMCodec : public IMSRTPCodec {
public:
    static constexpr int pcmFrameBytes = 320;
    static constexpr int payloadFrameBytes = 33;

    GSMCodec();
    GSMCodec(const GSMCodec&) = delete;
    GSMCodec& operator=(const GSMCodec&) = delete;

    // False when libgsm could not create a state.
    bool IsObjectValid() const override;
    int GetEncodedLength(const void* pcm, int pcmBytes) override;
    int GetDecodedLength(const void* payload, int payloadBytes) override;
    int Encode(const short* pcm, int pcmBytes, unsigned char* out, int* outBytes) override;
    int Decode(const unsigned char* payload, int payloadBytes, short* out, int* outBytes) override;
    const char* GetName() override;
    int GetPayLoadID() override;
    int MinPacketTime() override;
    bool Init(_tag_HSLPARAMLIST format) override;

protected:
    ~GSMCodec() override;

private:
    gsm_state* encoder;
    gsm_state* decoder;
};
