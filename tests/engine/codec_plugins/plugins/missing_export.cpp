// Lacks GetFormatInfo.
#include "TestPluginCodec.h"

IMSRTPCodec* GetCodec()
{
    return new TestPluginCodec("MISSING");
}

// Reports one format, though no export exists that could describe it.
int GetNumberOfFormats()
{
    return 1;
}
