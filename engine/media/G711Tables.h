#pragma once

#include <array>
#include <cstdint>

// Constant G.711 tables. Compression is indexed by a 14-bit value: the sample divided by 4 (truncated
// toward zero), low 14 bits, so one lookup per sample covers the whole 16-bit range. Expansion maps each
// of the 256 codes to a 16-bit linear sample.
namespace G711Tables {

inline constexpr int compressTableSize = 16384;

extern const std::array<std::uint8_t, compressTableSize> muLawCompress;
extern const std::array<std::uint8_t, compressTableSize> aLawCompress;
extern const std::array<std::int16_t, 256> muLawExpand;
extern const std::array<std::int16_t, 256> aLawExpand;

constexpr unsigned CompressIndex(int sample)
{
    return static_cast<unsigned>(sample / 4) & (compressTableSize - 1);
}

} // namespace G711Tables
