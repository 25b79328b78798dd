/*
 * Implements the loaders of the three built-in codecs, each offering one 8000 Hz format whose
 * parameter list the base constructor builds once. Each subclass's CreateCodec makes a fresh codec
 * object (G.711 with its law set, or GSM) and passes it to Configure. Configure hands the codec
 * out only when SetParams accepts the requested format.
 */
#include "engine/media/BuiltinCodecLoaders.h"

#include "common/CodecNameSource.h"
#include "engine/media/G711Codec.h"
#include "engine/media/GSMCodec.h"

BuiltinCodecLoader::BuiltinCodecLoader(const char* name, int payloadId)
{
    // Starts an empty list in the holder before the name, payload id and rate are set in it.
    description.NewList();
    description.SetString("c_name", name);
    description.SetInt32("c_payload_id", payloadId);
    // Fixed at 8000; InitBuiltinCodec likewise accepts only this rate.
    description.SetInt32("c_srate", 8000);
}

BuiltinCodecLoader::~BuiltinCodecLoader() = default;

bool BuiltinCodecLoader::IsObjectValid() const
{
    return true;
}

int BuiltinCodecLoader::GetNumberOfFormats()
{
    return 1;
}

// Only index 0 exists; any other index gets a holder of INVALID_SL_HANDLE instead of the
// description.
void BuiltinCodecLoader::GetFormatInfo(SL::ParamListHolder* format, int index)
{
    *format = index == 0 ? description : SL::ParamListHolder(INVALID_SL_HANDLE);
}

void BuiltinCodecLoader::Configure(MTObjects::THolder<IMSRTPCodec> codec, MTObjects::THolder<IMSRTPCodec>* result,
                                   const SL::ParamListHolder& format)
{
    *result = codec->SetParams(format) ? codec : MTObjects::THolder<IMSRTPCodec>();
}

namespace {

// The same G711Codec law constants also serve as the payload ids given in the constructors below.
MTObjects::THolder<IMSRTPCodec> NewG711(int law)
{
    auto* codec = new G711Codec();
    codec->SetLaw(law);
    return MTObjects::THolder<IMSRTPCodec>(codec);
}

} // namespace

MSPCMUCodecLoader::MSPCMUCodecLoader() : BuiltinCodecLoader(codec_names::kPcmu, G711Codec::muLaw) {}

void MSPCMUCodecLoader::CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format)
{
    Configure(NewG711(G711Codec::muLaw), codec, format);
}

MSPCMACodecLoader::MSPCMACodecLoader() : BuiltinCodecLoader(codec_names::kPcma, G711Codec::aLaw) {}

void MSPCMACodecLoader::CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format)
{
    Configure(NewG711(G711Codec::aLaw), codec, format);
}

// The payload id is given as a literal here, not taken from a codec constant as for G.711.
MSGSMCodecLoader::MSGSMCodecLoader() : BuiltinCodecLoader(codec_names::kGsm, 3) {}

void MSGSMCodecLoader::CreateCodec(MTObjects::THolder<IMSRTPCodec>* codec, SL::ParamListHolder format)
{
    MTObjects::THolder<IMSRTPCodec> created(new GSMCodec());
    // A GSM codec that reports itself invalid right after construction is dropped with an empty
    // result and never reaches SetParams.
    if (!created->IsObjectValid()) {
        *codec = MTObjects::THolder<IMSRTPCodec>();
        return;
    }
    Configure(created, codec, format);
}
