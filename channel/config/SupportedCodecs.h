#pragma once

#include "common/Export.h"

#include <string>

// A codec list is names each followed by ";", for example "PCMU;PCMA;GSM;".

// One entry of a codec list while lists are merged.
struct CODECINFO {
    std::string name;
    bool used = false;
};

// The codecs the engine supports, in the codec factory's order, upper-cased, G729 left out. Empty when
// the list would not fit in 511 characters.
VT_API void cmnGetSupportedCodecs(std::string& codecs);

// Rewrites a configured list (case ignored) as the supported codecs it names, in its order, followed by
// the other supported codecs in supported order. Names the engine does not support are dropped; the
// list ends at its first empty name.
VT_API void cmnMergeCodecs(std::string& codecs);
