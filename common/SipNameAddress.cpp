/*
 * Builds SIP name-addr strings. sipNameAddress percent-escapes the user part into a sip: URI, and
 * sipNameAddressOf wraps a URI in angle brackets behind an optional quoted display name.
 */
#include "common/SipNameAddress.h"

#include "platform/TextCodec.h"

#include <cstring>

std::string sipQuotedDisplayName(std::string_view name)
{
    // A quoted string carries UTF-8 only: a byte that is not becomes U+FFFD.
    const std::string text = platform::utf16ToUtf8(platform::utf8ToUtf16(name));
    std::string quoted = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += ch;
        } else if (c < 0x20 || c == 0x7F) {
            quoted += ' ';
        } else {
            quoted += ch;
        }
    }
    quoted += '"';
    return quoted;
}

std::string sipPercentEscaped(std::string_view text, const char* alsoPlain)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The NUL check is needed because strchr also finds the terminator; without it, a 0 byte
        // would stay plain.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c != '\0' && std::strchr(alsoPlain, c) != nullptr);
        if (plain) {
            escaped += ch;
        } else {
            escaped += '%';
            // Example: a space (0x20) becomes %20 and '@' becomes %40, in upper-case hex.
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0x0F];
        }
    }
    return escaped;
}

// Marks and the user part's own unreserved characters stay as they are.
std::string sipEscapedUser(std::string_view user) { return sipPercentEscaped(user, "-_.!~*'()&=+$,;?/"); }

std::string sipNameAddressOf(std::string_view displayName, std::string_view uri)
{
    std::string text;
    // An empty display name gives just <uri>, with no quotes or space.
    if (!displayName.empty())
        text = sipQuotedDisplayName(displayName) + " ";
    text += '<';
    text += uri;
    text += '>';
    return text;
}

std::string sipNameAddress(std::string_view displayName, std::string_view user, std::string_view hostPort)
{
    std::string uri = "sip:";
    uri += sipEscapedUser(user);
    uri += '@';
    // hostPort goes in exactly as given, without escaping.
    uri += hostPort;
    return sipNameAddressOf(displayName, uri);
}
