/*
 * Builds a new parameter list holding one media format's four fields.
 */
#include "engine/media/MediaFormat.h"

SL::ParamListHolder MakeFormatList(int payloadType, const char* name, int clockRate, const char* fmtp)
{
    SL::ParamListHolder format;
    format.NewList();
    // A null name or fmtp is stored as an empty string.
    format.SetString("c_name", name ? name : "");
    format.SetInt32("c_payload_id", payloadType);
    format.SetInt32("c_srate", clockRate);
    format.SetString("c_fmtp", fmtp ? fmtp : "");
    return format;
}
