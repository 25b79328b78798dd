/*
 * Builds test secrets of an exact byte size, and the Base64 form of their UTF-16LE text.
 */
#include "SecretText.h"

#include "common/Base64.h"
#include "platform/TextCodec.h"

#include <iterator>

namespace vt_test {

std::string secretOfSize(size_t size)
{
    const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x84\xA2", "Z", "9", "!"};
    std::string secret;
    for (size_t i = 0; secret.size() < size; ++i) {
        const std::string& piece = pieces[i % std::size(pieces)];
        // A piece that would overshoot is replaced by the one-byte "x": for size 2, "a" followed
        // by the two-byte piece would make 3 bytes, so "x" follows instead.
        secret += secret.size() + piece.size() <= size ? piece : "x";
    }
    return secret;
}

std::string utf16Base64Form(std::string_view plain, bool lineBreaks)
{
    const std::string text = common::base64Encode(platform::utf16ToLeBytes(platform::utf8ToUtf16(plain)));
    if (!lineBreaks) return text;
    std::string broken;
    // A 200-character encoding becomes 76 characters, CR LF, 76, CR LF, 48.
    for (size_t i = 0; i < text.size(); i += 76) {
        if (i > 0) broken += "\r\n";
        broken += text.substr(i, 76);
    }
    return broken;
}

} // namespace vt_test
