// First format named like a built-in codec, in lower case: takes the name over.
#include "TestPluginCodec.h"

VT_TEST_CODEC_PLUGIN("PCMU", {"pcmu", 0, 8000})
