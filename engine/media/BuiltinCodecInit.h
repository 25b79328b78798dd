#pragma once

#include "engine/media/IMSRTPCodec.h"

// The built-in codecs run at 8000 Hz only and take no format parameters.
inline bool InitBuiltinCodec(IMSRTPCodec& codec)
{
    return codec.SampleRate() == 8000 && codec.getFmtp().empty();
}
