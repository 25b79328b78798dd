#pragma once

#include "engine/media/IMSRTPCodecFactory.h"
#include "engine/sl/ParamListHolder.h"

#include <string>
#include <vector>

// Builds a codec format; a null name leaves "c_name" out, a negative rate "c_srate".
inline SL::ParamListHolder CodecFormat(const char* name, int payloadId, int rate = 8000, const char* fmtp = nullptr)
{
    SL::ParamListHolder format;
    format.NewList();
    if (name)
        format.SetString("c_name", name);
    format.SetInt32("c_payload_id", payloadId);
    if (rate >= 0)
        format.SetInt32("c_srate", rate);
    if (fmtp)
        format.SetString("c_fmtp", fmtp);
    return format;
}

// "NAME/payload/rate", or "empty" for no list.
inline std::string DescribeCodecFormat(const SL::ParamListHolder& format)
{
    if (!format)
        return "empty";
    const char* name = format.GetString("c_name");
    return std::string(name ? name : "?") + "/" + std::to_string(format.GetInt32("c_payload_id")) + "/" +
           std::to_string(format.GetInt32("c_srate"));
}

// The factory's formats, in its order, described as above.
inline std::vector<std::string> ListedCodecFormats(IMSRTPCodecFactory& factory)
{
    std::vector<std::string> listed;
    for (int i = 0; i < factory.GetFormatCount(); ++i) {
        SL::ParamListHolder format;
        factory.GetFormat(&format, i);
        listed.push_back(DescribeCodecFormat(format));
    }
    return listed;
}
