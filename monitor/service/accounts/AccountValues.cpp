/*
 * Checks the configured account prefix and password with plain ASCII tests that do not depend on
 * the locale, and builds and parses channel account names made of the prefix and two digits.
 */
#include "monitor/service/accounts/AccountValues.h"

#include <cstdio>

namespace monitor {
namespace {

constexpr size_t kMaxPrefixLength = 30;

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool isValidAccountPrefix(const std::string& prefix)
{
    if (prefix.empty() || prefix.size() > kMaxPrefixLength) return false;
    if (!isAsciiLetter(prefix[0]) && prefix[0] != '_') return false;
    for (char c : prefix) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

bool isValidAccountPassword(const std::string& password)
{
    if (password.empty()) return false;
    for (char c : password) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes at or above 0x80 pass, so UTF-8 passwords are accepted; only C0 controls and DEL
        // are refused.
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

std::string channelAccountName(const std::string& prefix, int number)
{
    char digits[16];
    // Numbers below 10 get a leading zero, so 3 gives "03"; 123 still gives three digits, since
    // the buffer fits any int.
    std::snprintf(digits, sizeof digits, "%02d", number);
    return prefix + digits;
}

int channelAccountNumber(const std::string& name, const std::string& prefix, bool ignoreCase)
{
    // With prefix "sk", "sk07" gives 7, while "sk7" and "sk007" fail this length test and give 0.
    if (prefix.empty() || name.size() != prefix.size() + 2) return 0;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const bool same = ignoreCase ? asciiLower(name[i]) == asciiLower(prefix[i]) : name[i] == prefix[i];
        if (!same) return 0;
    }
    const char tens = name[prefix.size()];
    const char ones = name[prefix.size() + 1];
    if (!isAsciiDigit(tens) || !isAsciiDigit(ones)) return 0;
    // "00" gives 0 here, which callers cannot tell from a name that does not match.
    return (tens - '0') * 10 + (ones - '0');
}

} // namespace monitor
