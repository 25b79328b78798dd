/*
 * A toy codec for the plug-in tests that keeps the high byte of each 16-bit sample, plus a
 * process-wide count of live codec objects, raised by the constructor and lowered by the
 * destructor. TestPluginLiveCodecs exposes that count so tests can see when the library's codecs
 * are deleted.
 */
#include "TestPluginCodec.h"

#include <atomic>

namespace {

std::atomic<int> liveCodecs{0};

} // namespace

TestPluginCodec::TestPluginCodec(const char* codecName) : name(codecName)
{
    ++liveCodecs;
}

TestPluginCodec::~TestPluginCodec()
{
    --liveCodecs;
}

int TestPluginCodec::Encode(const short* pcm, int pcmBytes, unsigned char* out, int* outBytes)
{
    // A null output or zero capacity only asks for the size needed: 8 PCM bytes give 4.
    if (!out || *outBytes == 0)
        return pcmBytes / 2;
    if (*outBytes < pcmBytes / 2) {
        *outBytes = 0;
        return encodeFailed;
    }
    for (int i = 0; i < pcmBytes / 2; ++i)
        out[i] = static_cast<unsigned char>(static_cast<unsigned short>(pcm[i]) >> 8);
    *outBytes = pcmBytes / 2;
    return 0;
}

int TestPluginCodec::Decode(const unsigned char* payload, int payloadBytes, short* out, int* outBytes)
{
    if (!out || *outBytes == 0)
        return payloadBytes * 2;
    if (*outBytes < payloadBytes * 2) {
        *outBytes = 0;
        return decodeFailed;
    }
    for (int i = 0; i < payloadBytes; ++i)
        out[i] = static_cast<short>(payload[i] << 8);
    *outBytes = payloadBytes * 2;
    return 0;
}

_tag_HSLPARAMLIST DescribeFormat(const TestFormat& format)
{
    SL::ParamListHolder list;
    list.NewList();
    // c_name is left out when the format has no name; payload id and sample rate are always set.
    if (format.name)
        list.SetString("c_name", format.name);
    list.SetInt32("c_payload_id", format.payloadId);
    list.SetInt32("c_srate", format.sampleRate);
    return SLDuplicateHandle(list);
}

int TestPluginLiveCodecs()
{
    return liveCodecs.load();
}
