/*
 * Encodes bytes as padded base64 and decodes it strictly or leniently. Strict decoding wants whole
 * four-char groups, at most two trailing '=' and only alphabet chars; lenient decoding drops any
 * other char and caps the result size.
 */
#include "common/Base64.h"

#include <array>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> makeValues()
{
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
    return values;
}

constexpr std::array<signed char, 256> kValues = makeValues();

int valueOf(char c)
{
    return kValues[static_cast<unsigned char>(c)];
}

// Decodes a run of alphabet characters only.
std::string decodeAlphabetRun(std::string_view run)
{
    std::string bytes;
    bytes.reserve(run.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : run) {
        // Each char adds 6 bits and a byte leaves once 8 are held; 'TWE' (19, 22, 4) gives 'M' and
        // 'a', and its last 2 bits are dropped.
        buffer = (buffer << 6) | static_cast<unsigned>(valueOf(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return bytes;
}

} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned group = 0;
        for (size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k) {
            // n input bytes fill n + 1 chars and '=' pads the rest: one byte 'M' gives 'TQ=='.
            text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return text;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view run = text.substr(0, text.size() - padding);
    for (char c : run) {
        if (valueOf(c) < 0) return std::nullopt;
    }
    return decodeAlphabetRun(run);
}

std::optional<std::string> base64DecodeLenient(std::string_view text, size_t maxBytes)
{
    std::string run;
    run.reserve(text.size());
    for (char c : text) {
        if (valueOf(c) >= 0) run += c;
    }
    // Decoded size: 3 bytes per full group plus 6 bits per leftover char, rounded down; 6 chars
    // give 3 + 1 = 4.
    if (run.size() / 4 * 3 + (run.size() % 4) * 6 / 8 > maxBytes) return std::nullopt;
    return decodeAlphabetRun(run);
}

} // namespace common
