/*
 * Parses a simple message-summary body into new and old voice-message counts. ReadMessageSummary
 * walks the body line by line with NextTextLine and checks the Messages-Waiting status line. It
 * splits each later line with splitHeader and hands Voice-Message values to readCounts, which
 * reads them through takeCount and takeChar. Those helpers take a string_view by reference, so
 * each call leaves the view just past what it read.
 */
#include "engine/sip/MessageSummary.h"

#include "common/AsciiText.h"
#include "engine/sip/TextLines.h"

#include <climits>

namespace {

std::string_view skipBlanks(std::string_view text)
{
    // Only space and tab count as blanks; any other white space stays in the text.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

std::string_view trimBlanks(std::string_view text)
{
    text = skipBlanks(text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A decimal that fits an int, taken from the front of `text`; `text` moves past it.
std::optional<int> takeCount(std::string_view& text)
{
    text = skipBlanks(text);
    long long value = 0;
    size_t digits = 0;
    // The check after each digit keeps value at most INT_MAX, so the next multiply cannot overflow
    // long long; "2147483648" returns nothing at its last digit.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + (text[digits] - '0');
        if (value > INT_MAX)
            return std::nullopt;
        ++digits;
    }
    // On failure nothing past the skipped blanks is consumed, but those blanks stay skipped in the
    // caller's view.
    if (digits == 0)
        return std::nullopt;
    text.remove_prefix(digits);
    text = skipBlanks(text);
    return static_cast<int>(value);
}

bool takeChar(std::string_view& text, char c)
{
    text = skipBlanks(text);
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

// "new/old" with an optional "(urgent/urgent)" after it, and nothing more.
std::optional<MessageSummary> readCounts(std::string_view value)
{
    // For "3/5 (1/0)" this gives 3 new and 5 old; the urgent pair must be well formed but is
    // dropped.
    auto fresh = takeCount(value);
    if (!fresh || !takeChar(value, '/'))
        return std::nullopt;
    auto old = takeCount(value);
    if (!old)
        return std::nullopt;
    if (takeChar(value, '(')) {
        if (!takeCount(value) || !takeChar(value, '/') || !takeCount(value) || !takeChar(value, ')'))
            return std::nullopt;
    }
    // Anything left after the counts, such as the x in "3/5 x", refuses the value.
    if (!skipBlanks(value).empty())
        return std::nullopt;
    return MessageSummary {*fresh, *old};
}

// A header line "name: value": a name of token characters, optional blanks, the colon.
bool splitHeader(std::string_view line, std::string_view& name, std::string_view& value)
{
    // The first colon splits the line, so a value may itself hold colons.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    name = trimBlanks(line.substr(0, colon));
    value = trimBlanks(line.substr(colon + 1));
    if (name.empty())
        return false;
    for (char c : name) {
        const bool token = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
        if (!token)
            return false;
    }
    return true;
}

} // namespace

std::optional<MessageSummary> ReadMessageSummary(std::string_view body)
{
    size_t at = 0;
    if (body.empty())
        return std::nullopt;
    std::string_view name, value;
    // The first line must be the status header with yes or no; its value is checked but not kept.
    if (!splitHeader(NextTextLine(body, at), name, value) || !common::equalsNoCaseAscii(name, "Messages-Waiting")
        || !(common::equalsNoCaseAscii(value, "yes") || common::equalsNoCaseAscii(value, "no")))
        return std::nullopt;
    std::optional<MessageSummary> voice;
    while (at < body.size()) {
        const std::string_view line = NextTextLine(body, at);
        if (line.empty())
            break; // the message headers follow
        // One malformed line refuses the whole body, not just that line.
        if (!splitHeader(line, name, value))
            return std::nullopt;
        if (!common::equalsNoCaseAscii(name, "Voice-Message"))
            continue;
        auto counts = readCounts(value);
        if (!counts)
            return std::nullopt;
        // Later Voice-Message lines must still read, but only the first one's counts are kept.
        if (!voice)
            voice = counts;
    }
    return voice ? *voice : MessageSummary {};
}
