// A G.729 format is never offered; the library is known by its next format.
#include "TestPluginCodec.h"

VT_TEST_CODEC_PLUGIN("L8TEST", {"G729", 18, 8000}, {"L8TEST", 96, 8000})
