// Offers only formats that cannot be used: no list, a list without a name, and G.729.
#include "TestPluginCodec.h"

IMSRTPCodec* GetCodec()
{
    return new TestPluginCodec("BROKEN");
}

int GetNumberOfFormats()
{
    return 3;
}

_tag_HSLPARAMLIST GetFormatInfo(int index)
{
    switch (index) {
    case 1:
        return DescribeFormat({nullptr, 99, 8000});
    case 2:
        return DescribeFormat({"g729", 18, 8000});
    default:
        return INVALID_SL_HANDLE;
    }
}
