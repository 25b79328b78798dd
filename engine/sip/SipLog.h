#pragma once

#include <cstdint>
#include <string>

// Statements of the SIP side of the engine, written to the engine's log sink when one is installed and
// accepts the mask; nothing happens otherwise.
namespace SipLogMask {
inline constexpr std::uint32_t StackError = 0x01000400;
inline constexpr std::uint32_t RegistrationError = 0x01001000;
inline constexpr std::uint32_t RegistrationWarning = 0x02001000;
inline constexpr std::uint32_t RegistrationInfo = 0x04001000;
// sofia-sip tells its logger no level, so all its lines carry the mask of an unknown library level.
inline constexpr std::uint32_t Library = 0x01000100;
} // namespace SipLogMask

void SipLog(std::uint32_t mask, const char* file, int line, const std::string& text);

// Sends sofia-sip's own log output to SipLog (and so nowhere, unless a sink is installed). Idempotent.
void InstallSofiaLogBridge();
