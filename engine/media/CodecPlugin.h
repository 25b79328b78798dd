#pragma once

// What a codec plug-in library provides. The gateway opens every ".so" file in the folder "codec" of
// its current directory, in name order, and uses those that export all three functions below with C
// names. A plug-in includes this header and links against libVelmarTolvaneCore.so.
//
// GetCodec: a new object of a class derived from IMSRTPCodec, its reference count still 0 (the
//   gateway takes the first reference; the last release deletes it with the plug-in's own code);
//   null when none can be created.
// GetNumberOfFormats: how many formats the library offers.
// GetFormatInfo(index): format `index` (0 to count - 1) as a parameter list with "c_name",
//   "c_payload_id", "c_srate" and optionally "c_fmtp". The caller owns the returned handle and closes
//   it with SLCloseHandle; build the list in an SL::ParamListHolder and return
//   SLDuplicateHandle(holder).
//
// The first usable format names the codec that GetCodec creates: a plug-in whose first format has
// the name of a built-in codec (or of a plug-in earlier in name order) takes that name over. Formats
// named "G729" are ignored.

#include "engine/media/IMSRTPCodec.h"
#include "engine/sl/ParamListHolder.h"

#define VT_CODEC_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

VT_CODEC_PLUGIN_EXPORT IMSRTPCodec* GetCodec();
VT_CODEC_PLUGIN_EXPORT int GetNumberOfFormats();
VT_CODEC_PLUGIN_EXPORT _tag_HSLPARAMLIST GetFormatInfo(int index);

using GetCodecFunction = decltype(&GetCodec);
using GetNumberOfFormatsFunction = decltype(&GetNumberOfFormats);
using GetFormatInfoFunction = decltype(&GetFormatInfo);
