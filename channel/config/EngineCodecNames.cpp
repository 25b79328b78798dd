/*
 * Asks the codec factory for its count, then for each format's name by index, collecting them in
 * that order.
 */
#include "channel/config/EngineCodecNames.h"

#include "engine/media/CodecFactory.h"

std::vector<std::string> engineCodecNames()
{
    std::vector<std::string> names;
    const int count = GetCodecFormatCount();
    for (int i = 0; i < count; ++i) {
        names.push_back(GetCodecFormatName(i));
    }
    return names;
}
