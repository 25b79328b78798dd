/*
 * Converts text between UTF-8, UTF-16 code units and UTF-16 stored as little-endian bytes, and
 * finds where UTF-8 can be cut without splitting a character. decodeUtf8 reads one character at a
 * time and turns any malformed, overlong, surrogate or out-of-range sequence into U+FFFD while
 * consuming a single byte, so the next byte is tried as a fresh lead. utf8ToUtf16 splits results
 * above U+FFFF into surrogate pairs. utf16ToUtf8 joins pairs, replaces lone surrogates and encodes
 * through appendUtf8. The byte helpers only reorder bytes and check nothing.
 */
#include "platform/TextCodec.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `i`, advancing `i`; malformed input yields U+FFFD and consumes one byte.
char32_t decodeUtf8(std::string_view s, size_t& i)
{
    // Goes through unsigned char so that bytes from 0x80 upward compare as positive values.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // Each lead sets the sequence length, the payload bits it carries and the smallest code point
    // that length may encode; C0 80 decodes to 0, below 0x80, and is rejected as overlong.
    if ((lead & 0xE0) == 0xC0) { len = 2; cp = lead & 0x1F; min = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { len = 3; cp = lead & 0x0F; min = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { len = 4; cp = lead & 0x07; min = 0x10000; }
    else { ++i; return kReplacement; }
    // A sequence cut off by the end of input: E2 82 as the last two bytes needs three.
    if (i + len > s.size()) { ++i; return kReplacement; }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char c = byte(i + k);
        // Consuming only the lead lets the offending byte be read again as the start of the next
        // character.
        if ((c & 0xC0) != 0x80) { ++i; return kReplacement; }
        cp = (cp << 6) | (c & 0x3F);
    }
    // F4 90 80 80 decodes to 0x110000, past the last code point; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return kReplacement; }
    i += len;
    return cp;
}

// Every value passed here is at most 0x10FFFF, so four bytes are always enough.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    // Each UTF-16 unit comes from at least one UTF-8 byte, so the byte count bounds the result.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = decodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600: 0x1F600 - 0x10000 = 0xF600, high unit D800 + 0x3D = D83D, low unit DC00 +
            // 0x200 = DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Only a high surrogate directly followed by a low one is joined; D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string utf16ToLeBytes(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size() * 2);
    for (char16_t u : utf16) {
        out += static_cast<char>(u & 0xFF);
        // U+00E9 becomes E9 00.
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::u16string leBytesToUtf16(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // The bound i + 1 stops before a lone last byte.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return out;
}

size_t utf8PrefixLength(std::string_view utf8, size_t maxBytes)
{
    if (utf8.size() <= maxBytes) {
        return utf8.size();
    }
    // utf8[maxBytes] exists here because the text is longer; for "aé" (61 C3 A9) and maxBytes 2 it
    // is A9, a continuation byte, so n steps back to 1.
    size_t n = maxBytes;
    // Step back over continuation bytes to the start of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) {
        --n;
    }
    return n;
}

} // namespace platform
