#include "channel/EngineCodecNames.h"

std::vector<std::string> engineCodecNames()
{
    // The built-in codecs; codec plug-ins are not loaded yet, so nothing follows them.
    return {"PCMU", "PCMA", "GSM"};
}
