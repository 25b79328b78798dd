// Describes a format but cannot create codec objects.
#include "TestPluginCodec.h"

IMSRTPCodec* GetCodec()
{
    return nullptr;
}

int GetNumberOfFormats()
{
    return 1;
}

_tag_HSLPARAMLIST GetFormatInfo(int index)
{
    return index == 0 ? DescribeFormat({"NOCODEC", 100, 8000}) : INVALID_SL_HANDLE;
}
