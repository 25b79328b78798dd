#pragma once

#include "engine/media/IMSRTPCodec.h"

#include <cstdint>

// G.711 for PCMU (law 0) and PCMA (law 8): one table lookup per sample each way.
class G711Codec : public IMSRTPCodec {
public:
    static constexpr int muLaw = 0;
    static constexpr int aLaw = 8;

    G711Codec();

    bool IsObjectValid() const override;
    int GetEncodedLength(const void* pcm, int pcmBytes) override;
    int GetDecodedLength(const void* payload, int payloadBytes) override;
    int Encode(const short* pcm, int pcmBytes, unsigned char* out, int* outBytes) override;
    int Decode(const unsigned char* payload, int payloadBytes, short* out, int* outBytes) override;
    const char* GetName() override;
    bool Init(_tag_HSLPARAMLIST format) override;

    // Chooses the law and with it the static payload type (0 or 8) that the object carries.
    void SetLaw(int newLaw);

protected:
    ~G711Codec() override;

private:
    std::int32_t law = muLaw;
};
