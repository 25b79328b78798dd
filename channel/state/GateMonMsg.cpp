/*
 * Writes and reads the fixed 40-byte text fields of the state and slave-list records, and derives
 * a channel number from an account name.
 */
#include "channel/state/GateMonMsg.h"

#include "platform/TextCodec.h"

#include <cstring>

void gateMonSetText(char (&field)[GMS_TEXT_SIZE], std::string_view text)
{
    const std::size_t length = platform::utf8PrefixLength(text, GMS_TEXT_SIZE - 1);
    // Zeroing the whole field first leaves at least byte 39 zero, since length is at most 39.
    std::memset(field, 0, GMS_TEXT_SIZE);
    std::memcpy(field, text.data(), length);
}

std::string gateMonText(const char (&field)[GMS_TEXT_SIZE])
{
    const void* end = std::memchr(field, 0, GMS_TEXT_SIZE);
    const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : GMS_TEXT_SIZE;
    return std::string(field, length);
}

std::int16_t gateMonChannelOf(std::string_view accountName)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (accountName.size() < 2) {
        return -1;
    }
    const char tens = accountName[accountName.size() - 2];
    const char units = accountName.back();
    if (!isDigit(tens) || !isDigit(units)) {
        return -1;
    }
    // For example "acct07" has tens '0' and units '7', giving 7, while "acct7" gives -1 because
    // 't' is not a digit.
    return static_cast<std::int16_t>((tens - '0') * 10 + (units - '0'));
}
