#pragma once

#include "engine/media/CodecPlugin.h"

// A codec of the test plug-ins: "8-bit linear", one byte per sample (its high byte). It is told
// apart from the built-in codecs by its packet time limit and by its codes.
class TestPluginCodec : public IMSRTPCodec {
public:
    static constexpr int maxPacketTime = 40;

    explicit TestPluginCodec(const char* name);

    bool IsObjectValid() const override { return true; }
    int GetEncodedLength(const void*, int pcmBytes) override { return pcmBytes / 2; }
    int GetDecodedLength(const void*, int payloadBytes) override { return payloadBytes * 2; }
    int Encode(const short* pcm, int pcmBytes, unsigned char* out, int* outBytes) override;
    int Decode(const unsigned char* payload, int payloadBytes, short* out, int* outBytes) override;
    const char* GetName() override { return name; }
    int MaxPacketTime() override { return maxPacketTime; }
    bool Init(_tag_HSLPARAMLIST) override { return true; }

protected:
    ~TestPluginCodec() override;

private:
    const char* name;
};

struct TestFormat {
    const char* name; // null: a list without "c_name"
    int payloadId;
    int sampleRate;
};

// A handle that the caller owns, as GetFormatInfo must return.
_tag_HSLPARAMLIST DescribeFormat(const TestFormat& format);

// Codec objects of this library that have not been deleted yet.
VT_CODEC_PLUGIN_EXPORT int TestPluginLiveCodecs();

// The three exports of a plug-in with these formats whose codecs carry the given name.
#define VT_TEST_CODEC_PLUGIN(codecName, ...)                                                              \
    namespace {                                                                                           \
    const TestFormat pluginFormats[] = {__VA_ARGS__};                                                     \
    }                                                                                                     \
    IMSRTPCodec* GetCodec() { return new TestPluginCodec(codecName); }                                    \
    int GetNumberOfFormats() { return static_cast<int>(sizeof pluginFormats / sizeof pluginFormats[0]); } \
    _tag_HSLPARAMLIST GetFormatInfo(int index)                                                            \
    {                                                                                                     \
        if (index < 0 || index >= GetNumberOfFormats())                                                   \
            return INVALID_SL_HANDLE;                                                                     \
        return DescribeFormat(pluginFormats[index]);                                                      \
    }
