#pragma once

#include "common/Export.h"
#include "common/MTReferencedTypeBase.h"
#include "engine/sl/ParamListHolder.h"

#include <cstdint>
#include <string>

// Base of every codec object, built in or from a plug-in library. A codec format is a parameter list
// with "c_name", "c_payload_id", "c_srate" and optionally "c_fmtp"; SetParams takes the common keys
// and hands the list to the codec's own Init.
//
// Encode and Decode: with `out` null or *outBytes 0 they only return the size the output would need.
// Otherwise *outBytes is the capacity of `out` on entry; on success the output is written, *outBytes
// set to the bytes written and 0 returned. On an input they cannot convert or a short buffer they set
// *outBytes to 0 and return -1 (Encode) or -10 (Decode). PCM is 16-bit signed, native byte order, at
// the codec's sample rate.
class VT_API IMSRTPCodec : public MTObjects::MTReferencedTypeBase {
public:
    static constexpr int encodeFailed = -1;
    static constexpr int decodeFailed = -10;
    static constexpr int fmtpCapacity = 256;

    IMSRTPCodec();
    IMSRTPCodec(const IMSRTPCodec& other);
    IMSRTPCodec& operator=(const IMSRTPCodec& other);

    virtual int GetEncodedLength(const void* pcm, int pcmBytes) = 0;
    virtual int GetDecodedLength(const void* payload, int payloadBytes) = 0;
    virtual int Encode(const short* pcm, int pcmBytes, unsigned char* out, int* outBytes) = 0;
    virtual int Decode(const unsigned char* payload, int payloadBytes, short* out, int* outBytes) = 0;
    virtual const char* GetName() = 0;
    virtual int GetPayLoadID();
    virtual bool KnowsExactDecodedDataLength();
    // Packet times in milliseconds.
    virtual int MinPacketTime();
    virtual int MaxPacketTime();
    virtual int SampleRate();
    virtual std::string getFmtp();
    // False, with nothing changed, when the format names another codec.
    virtual bool SetParams(_tag_HSLPARAMLIST format);
    // Codec-specific set-up once SetParams has taken the common keys.
    virtual bool Init(_tag_HSLPARAMLIST format) = 0;

    // The payload type that packets encoded by this object carry.
    void SetAliasID(int id);
    int GetAliasID();

    // Same codec name and format parameters (both without regard to case) and the same rate.
    bool IsTheSame(MTObjects::THolder<IMSRTPCodec> other);

protected:
    ~IMSRTPCodec() override;

    std::int32_t aliasId = 128;
    std::int32_t payloadId = 128;
    std::int32_t sampleRate = 8000;
    char fmtp[fmtpCapacity] = {};
};
