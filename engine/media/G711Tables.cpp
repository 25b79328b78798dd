#include "engine/media/G711Tables.h"

namespace G711Tables {
namespace {

// G.711 compression of a 16-bit linear sample (the tables only ask for multiples of 4). As in the
// common reference coders, mu-law quantises the magnitude of a negative sample and A-law its ones'
// complement, so both codes of the zero level stay in use.
constexpr std::uint8_t MuLawOf(int x)
{
    int magnitude = ((x < 0 ? -x : x) >> 2) + 33;
    if (magnitude > 0x1FFF)
        magnitude = 0x1FFF;
    int segment = 1;
    for (int i = magnitude >> 6; i != 0; i >>= 1)
        ++segment;
    int code = ((8 - segment) << 4) | (0x0F - ((magnitude >> segment) & 0x0F));
    if (x >= 0)
        code |= 0x80;
    return static_cast<std::uint8_t>(code);
}

constexpr std::uint8_t ALawOf(int x)
{
    int value = x < 0 ? (~x >> 4) : (x >> 4);
    if (value > 15) {
        int exponent = 1;
        while (value > 16 + 15) {
            value >>= 1;
            ++exponent;
        }
        value = value - 16 + (exponent << 4);
    }
    if (x >= 0)
        value |= 0x80;
    return static_cast<std::uint8_t>(value ^ 0x55);
}

constexpr std::int16_t LinearOfMuLaw(int code)
{
    int inverted = ~code;
    int exponent = (inverted >> 4) & 0x07;
    int mantissa = inverted & 0x0F;
    int step = 4 << (exponent + 1);
    int magnitude = (0x80 << exponent) + step * mantissa + step / 2 - 4 * 33;
    return static_cast<std::int16_t>(code < 0x80 ? -magnitude : magnitude);
}

constexpr std::int16_t LinearOfALaw(int code)
{
    int value = (code ^ 0x55) & 0x7F;
    int exponent = value >> 4;
    int mantissa = value & 0x0F;
    if (exponent > 0)
        mantissa += 16;
    mantissa = (mantissa << 4) + 0x08;
    if (exponent > 1)
        mantissa <<= exponent - 1;
    return static_cast<std::int16_t>(code > 0x7F ? mantissa : -mantissa);
}

// The index is a signed 14-bit value; entry i holds the code of that value times 4.
template <std::uint8_t (*Compress)(int)>
constexpr std::array<std::uint8_t, compressTableSize> BuildCompressTable()
{
    std::array<std::uint8_t, compressTableSize> table{};
    for (int i = 0; i < compressTableSize; ++i) {
        int value = i < compressTableSize / 2 ? i : i - compressTableSize;
        table[static_cast<std::size_t>(i)] = Compress(value * 4);
    }
    return table;
}

template <std::int16_t (*Expand)(int)>
constexpr std::array<std::int16_t, 256> BuildExpandTable()
{
    std::array<std::int16_t, 256> table{};
    for (int code = 0; code < 256; ++code)
        table[static_cast<std::size_t>(code)] = Expand(code);
    return table;
}

} // namespace

constinit const std::array<std::uint8_t, compressTableSize> muLawCompress = BuildCompressTable<MuLawOf>();
constinit const std::array<std::uint8_t, compressTableSize> aLawCompress = BuildCompressTable<ALawOf>();
constinit const std::array<std::int16_t, 256> muLawExpand = BuildExpandTable<LinearOfMuLaw>();
constinit const std::array<std::int16_t, 256> aLawExpand = BuildExpandTable<LinearOfALaw>();

} // namespace G711Tables
