#pragma once

#include "common/Export.h"

// Starts the SIP side of the engine from the context's settings: transports, user agent, handlers, the
// dialog thread. False when anything fails; everything built is freed again. The argument has no effect.
VT_API bool StartSIPEngine(bool unused = false);
// Stops it and joins its thread; harmless when it is not running. Always true.
VT_API bool StopSIPEngine();
