// Several formats: all are listed, but codecs are made only under the first name; the built-in GSM
// keeps its own name.
#include "TestPluginCodec.h"

VT_TEST_CODEC_PLUGIN("TESTA", {"TESTA", 97, 8000}, {"TESTB", 98, 16000}, {"gsm", 3, 8000})
