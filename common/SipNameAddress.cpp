#include "common/SipNameAddress.h"

#include <cstring>

namespace {

bool allowedInUser(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // Marks and the user part's own unreserved characters.
    return c != '\0' && std::strchr("-_.!~*'()&=+$,;?/", c) != nullptr;
}

} // namespace

std::string sipQuotedDisplayName(std::string_view name)
{
    std::string quoted = "\"";
    for (const char ch : name) {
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

std::string sipEscapedUser(std::string_view user)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char ch : user) {
        const auto c = static_cast<unsigned char>(ch);
        if (allowedInUser(c)) {
            escaped += ch;
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0x0F];
        }
    }
    return escaped;
}

std::string sipNameAddress(std::string_view displayName, std::string_view user, std::string_view hostPort)
{
    std::string text;
    if (!displayName.empty())
        text = sipQuotedDisplayName(displayName) + " ";
    text += "<sip:";
    text += sipEscapedUser(user);
    text += '@';
    text += hostPort;
    text += '>';
    return text;
}
