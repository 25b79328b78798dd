#pragma once

#include <cstdint>

// RTP timestamps wrap at 2^32: order two of them by their signed distance, never by value.
inline std::int32_t TimestampDiff(std::uint32_t later, std::uint32_t earlier)
{
    return static_cast<std::int32_t>(later - earlier);
}

// True when `a` lies after `b` in the wrapping timestamp space.
inline bool TimestampAfter(std::uint32_t a, std::uint32_t b)
{
    return TimestampDiff(a, b) > 0;
}
