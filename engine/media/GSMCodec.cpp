/*
 * Wraps libgsm for GSM full rate with two coder states made at construction, one per direction.
 * Encode and Decode walk the input one frame at a time, 320 PCM bytes against 33 payload bytes. A
 * length that is not a whole number of frames reports a size of 0 and fails conversion.
 */
#include "engine/media/GSMCodec.h"

#include "engine/media/BuiltinCodecInit.h"

#include <gsm.h>

#include <algorithm>

namespace {

// Samples in one frame: 320 / 2 = 160.
constexpr int samplesPerFrame = GSMCodec::pcmFrameBytes / 2;
// These asserts keep the frame sizes in step with libgsm's types, so the per-frame pointer steps
// line up.
static_assert(sizeof(gsm_frame) == GSMCodec::payloadFrameBytes);
static_assert(sizeof(gsm_signal) == sizeof(short));

} // namespace

// gsm_create may return null; IsObjectValid reports that, and Encode and Decode then fail without
// calling libgsm.
GSMCodec::GSMCodec() : encoder(gsm_create()), decoder(gsm_create())
{
    // Static payload type 3.
    aliasId = 3;
    payloadId = 3;
}

GSMCodec::~GSMCodec()
{
    if (encoder)
        gsm_destroy(encoder);
    if (decoder)
        gsm_destroy(decoder);
}

bool GSMCodec::IsObjectValid() const
{
    return encoder && decoder;
}

int GSMCodec::GetEncodedLength(const void*, int pcmBytes)
{
    // For example, 640 bytes give 2 frames, so 66 bytes; 650 bytes are not whole frames and give
    // 0.
    return pcmBytes % pcmFrameBytes == 0 ? pcmBytes / pcmFrameBytes * payloadFrameBytes : 0;
}

int GSMCodec::GetDecodedLength(const void*, int payloadBytes)
{
    return payloadBytes % payloadFrameBytes == 0 ? payloadBytes / payloadFrameBytes * pcmFrameBytes : 0;
}

int GSMCodec::Encode(const short* pcm, int pcmBytes, unsigned char* out, int* outBytes)
{
    if (!out || !outBytes || *outBytes == 0)
        return GetEncodedLength(pcm, pcmBytes);
    const int frames = pcmBytes / pcmFrameBytes;
    // A null pcm is accepted only for empty input, which encodes to 0 bytes.
    if (pcmBytes < 0 || pcmBytes % pcmFrameBytes != 0 || (frames > 0 && !pcm) ||
        *outBytes < frames * payloadFrameBytes || !encoder) {
        *outBytes = 0;
        return encodeFailed;
    }
    for (int f = 0; f < frames; ++f) {
        // libgsm takes its input through a non-const pointer but does not write to it.
        gsm_encode(encoder, const_cast<gsm_signal*>(pcm + f * samplesPerFrame), out + f * payloadFrameBytes);
    }
    *outBytes = frames * payloadFrameBytes;
    return 0;
}

int GSMCodec::Decode(const unsigned char* payload, int payloadBytes, short* out, int* outBytes)
{
    if (!out || !outBytes || *outBytes == 0)
        return GetDecodedLength(payload, payloadBytes);
    const int frames = payloadBytes / payloadFrameBytes;
    if (payloadBytes < 0 || payloadBytes % payloadFrameBytes != 0 || (frames > 0 && !payload) ||
        *outBytes < frames * pcmFrameBytes || !decoder) {
        *outBytes = 0;
        return decodeFailed;
    }
    for (int f = 0; f < frames; ++f) {
        short* samples = out + f * samplesPerFrame;
        // libgsm refuses a frame without the GSM signature and writes nothing: play silence for it
        // rather than whatever the buffer held.
        if (gsm_decode(decoder, const_cast<gsm_byte*>(payload + f * payloadFrameBytes), samples) != 0)
            std::fill_n(samples, samplesPerFrame, short{0});
    }
    *outBytes = frames * pcmFrameBytes;
    return 0;
}

const char* GSMCodec::GetName()
{
    return "GSM";
}

// Fixed at 3 whatever c_payload_id the format set.
int GSMCodec::GetPayLoadID()
{
    return 3;
}

int GSMCodec::MinPacketTime()
{
    return 20;
}

bool GSMCodec::Init(_tag_HSLPARAMLIST)
{
    return InitBuiltinCodec(*this);
}
