/*
 * Forwards one finished text line to EngineLog under the given mask.
 */
#include "engine/sip/SipLog.h"

void SipLog(std::uint32_t mask, const char* file, int line, const std::string& text)
{
    EngineLog(mask, file, line, [&](std::ostream& out) { out << text; });
}
