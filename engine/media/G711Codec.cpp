/*
 * Implements G.711 over the shared constant tables. The law picks both the tables and the payload
 * type, and each sample or code converts by one lookup, so one encoded byte stands for exactly one
 * 16-bit sample.
 */
#include "engine/media/G711Codec.h"

#include "engine/media/BuiltinCodecInit.h"
#include "engine/media/G711Tables.h"

G711Codec::G711Codec()
{
    SetLaw(muLaw);
}

G711Codec::~G711Codec() = default;

void G711Codec::SetLaw(int newLaw)
{
    law = newLaw;
    // The law value is also the static payload type: 0 for mu-law, 8 for A-law.
    aliasId = newLaw;
    payloadId = newLaw;
}

bool G711Codec::IsObjectValid() const
{
    return true;
}

int G711Codec::GetEncodedLength(const void*, int pcmBytes)
{
    // Two PCM bytes per sample and one code byte each, so 320 bytes give 160; an odd trailing byte
    // is not counted.
    return pcmBytes / 2;
}

int G711Codec::GetDecodedLength(const void*, int payloadBytes)
{
    return payloadBytes * 2;
}

int G711Codec::Encode(const short* pcm, int pcmBytes, unsigned char* out, int* outBytes)
{
    const int needed = GetEncodedLength(pcm, pcmBytes);
    if (!out || !outBytes || *outBytes == 0)
        return needed;
    if (needed < 0 || (needed > 0 && !pcm) || *outBytes < needed) {
        *outBytes = 0;
        return encodeFailed;
    }
    // Any law other than aLaw uses the mu-law tables.
    const auto& table = law == aLaw ? G711Tables::aLawCompress : G711Tables::muLawCompress;
    for (int i = 0; i < needed; ++i)
        out[i] = table[G711Tables::CompressIndex(pcm[i])];
    *outBytes = needed;
    return 0;
}

int G711Codec::Decode(const unsigned char* payload, int payloadBytes, short* out, int* outBytes)
{
    const int needed = GetDecodedLength(payload, payloadBytes);
    if (!out || !outBytes || *outBytes == 0)
        return needed;
    if (needed < 0 || (needed > 0 && !payload) || *outBytes < needed) {
        *outBytes = 0;
        return decodeFailed;
    }
    const auto& table = law == aLaw ? G711Tables::aLawExpand : G711Tables::muLawExpand;
    for (int i = 0; i < payloadBytes; ++i)
        out[i] = table[payload[i]];
    *outBytes = needed;
    return 0;
}

const char* G711Codec::GetName()
{
    return law == aLaw ? "PCMA" : "PCMU";
}

bool G711Codec::Init(_tag_HSLPARAMLIST)
{
    return InitBuiltinCodec(*this);
}
