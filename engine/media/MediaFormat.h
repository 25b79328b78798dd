#pragma once

#include "engine/sl/ParamListHolder.h"

// A media format as calls and SDP keep it: "c_name", "c_payload_id", "c_srate" and "c_fmtp".
SL::ParamListHolder MakeFormatList(int payloadType, const char* name, int clockRate, const char* fmtp);
