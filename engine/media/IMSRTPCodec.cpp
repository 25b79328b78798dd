/*
 * Holds the state every codec shares: payload type, alias, sample rate and fmtp text. The state is
 * copied field by field, and SetParams fills it from a format before the codec's own Init runs.
 */
#include "engine/media/IMSRTPCodec.h"

#include "engine/media/CodecNames.h"

#include <cstring>

IMSRTPCodec::IMSRTPCodec() = default;

IMSRTPCodec::IMSRTPCodec(const IMSRTPCodec& other)
    : MTObjects::MTReferencedTypeBase(other), aliasId(other.aliasId), payloadId(other.payloadId),
      sampleRate(other.sampleRate)
{
    std::memcpy(fmtp, other.fmtp, sizeof fmtp);
}

IMSRTPCodec& IMSRTPCodec::operator=(const IMSRTPCodec& other)
{
    MTObjects::MTReferencedTypeBase::operator=(other);
    aliasId = other.aliasId;
    payloadId = other.payloadId;
    sampleRate = other.sampleRate;
    // memmove rather than memcpy, because on self-assignment the source and destination are the
    // same array.
    std::memmove(fmtp, other.fmtp, sizeof fmtp);
    return *this;
}

IMSRTPCodec::~IMSRTPCodec() = default;

int IMSRTPCodec::GetPayLoadID()
{
    return payloadId;
}

bool IMSRTPCodec::KnowsExactDecodedDataLength()
{
    return true;
}

int IMSRTPCodec::MinPacketTime()
{
    return 1;
}

int IMSRTPCodec::MaxPacketTime()
{
    return 60;
}

int IMSRTPCodec::SampleRate()
{
    return sampleRate;
}

std::string IMSRTPCodec::getFmtp()
{
    return fmtp;
}

bool IMSRTPCodec::SetParams(_tag_HSLPARAMLIST format)
{
    SL::ParamListHolder list(format);
    const char* name = list.GetString("c_name");
    if (!name || !CodecNames::Equal(name, GetName()))
        return false;
    // A format without c_srate keeps the current rate, which is 8000 by default.
    if (list.Exists("c_srate"))
        sampleRate = list.GetInt32("c_srate");
    payloadId = list.GetInt32("c_payload_id");
    const char* parameters = list.GetString("c_fmtp");
    // Copies at most 255 characters and terminates, so a longer fmtp is cut short and a missing
    // one clears it.
    std::strncpy(fmtp, parameters ? parameters : "", sizeof fmtp - 1);
    fmtp[sizeof fmtp - 1] = '\0';
    // The common fields are already changed when Init runs, so a failing Init leaves them set.
    return Init(format);
}

void IMSRTPCodec::SetAliasID(int id)
{
    aliasId = id;
}

int IMSRTPCodec::GetAliasID()
{
    return aliasId;
}

bool IMSRTPCodec::IsTheSame(MTObjects::THolder<IMSRTPCodec> other)
{
    if (!other)
        return false;
    return CodecNames::Equal(GetName(), other->GetName()) && sampleRate == other->sampleRate &&
           CodecNames::Equal(fmtp, other->fmtp);
}
