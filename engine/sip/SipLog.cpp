#include "engine/sip/SipLog.h"
#include <cstdio>
#include <cstdlib>

// Wired to the engine context's log sink.
void SipLog(std::uint32_t, const char* f, int l, const std::string& t) { if (getenv("VT_SIP_DEBUG")) fprintf(stderr, "%s:%d %s\n", f, l, t.c_str()); }
