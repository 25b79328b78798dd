#pragma once

#include "engine/api/EngineLog.h"

#include <cstdint>
#include <string>

// Statements of the SIP side of the engine, written to the engine's log sink when one is installed and
// accepts the mask; nothing happens otherwise.
namespace SipLogMask {
inline constexpr std::uint32_t StackError = engine_log::kError | engine_log::kSipStack;
inline constexpr std::uint32_t StackWarning = engine_log::kWarning | engine_log::kSipStack;
inline constexpr std::uint32_t RegistrationError = engine_log::kError | engine_log::kRegistration;
inline constexpr std::uint32_t RegistrationWarning = engine_log::kWarning | engine_log::kRegistration;
inline constexpr std::uint32_t RegistrationInfo = engine_log::kInfo | engine_log::kRegistration;
// sofia-sip tells its logger no level, so all its lines carry the mask of an unknown library level.
inline constexpr std::uint32_t Library = engine_log::kError | engine_log::kStackLibrary;
} // namespace SipLogMask

void SipLog(std::uint32_t mask, const char* file, int line, const std::string& text);

// Sends sofia-sip's own log output to SipLog (and so nowhere, unless a sink is installed). Idempotent.
void InstallSofiaLogBridge();
