#pragma once

#include "engine/api/EngineLog.h"

#include <cstdint>
#include <ostream>

// Statements of the RTP session go to the engine's log sink under the media category.
namespace rtp_log {

inline constexpr std::uint32_t kError = engine_log::kError | engine_log::kMedia;
inline constexpr std::uint32_t kWarning = engine_log::kWarning | engine_log::kMedia;
inline constexpr const char* kSource = ".\\RTPCallImpl";

} // namespace rtp_log

template <class Fill>
void RtpLog(std::uint32_t mask, int line, Fill&& fill)
{
    EngineLog(mask, rtp_log::kSource, line, [&fill](std::ostream& text) { fill(text); });
}
