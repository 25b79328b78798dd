/*
 * Builds and reads the bodies of a call's INFO requests: the DTMF relay it sends, and the DTMF
 * events and key=value data it receives. Input larger than kMaxBodyBytes is refused by DtmfEventOf
 * but cut to that size by AttachedDataOf.
 */
#include "engine/sip/InfoBodies.h"

#include "engine/api/DtmfEvents.h"
#include "engine/sip/TextLines.h"

namespace info {

// For example, event 5 with 160 ms gives "Signal=5\r\nDuration=160\r\n".
std::string DtmfRelayBody(int event, int durationMs)
{
    return "Signal=" + std::to_string(event) + "\r\nDuration=" + std::to_string(durationMs) + "\r\n";
}

std::optional<int> DtmfEventOf(std::string_view subtype, std::string_view body)
{
    if (body.size() > kMaxBodyBytes)
        return std::nullopt;
    size_t at = 0;
    if (subtype == "dtmf-relay") {
        const size_t signal = body.find("Signal=");
        if (signal == std::string_view::npos)
            return std::nullopt;
        // 7 is the length of "Signal=".
        at = signal + 7;
        // "Signal= 5" is written by some peers.
        while (at < body.size() && body[at] == ' ')
            ++at;
    } else if (subtype != "dtmf") {
        return std::nullopt;
    }
    if (at >= body.size())
        return std::nullopt;
    // A "dtmf" body is read from its first character. The letters 'A' to 'D' map to consecutive
    // events, so 'C' gives kEventA + 2.
    switch (body[at]) {
    case '*':
        return dtmf::kEventStar;
    case '#':
        return dtmf::kEventPound;
    case 'A':
    case 'B':
    case 'C':
    case 'D':
        return dtmf::kEventA + (body[at] - 'A');
    default:
        break;
    }
    // A number, read to the end of the line ("10" stands for "*"); at most two digits make sense.
    int value = 0;
    size_t digits = 0;
    // Any non-digit ends the number, so "Signal=10\r\n" gives 10. A third digit, as in "123",
    // refuses the body, and a value not below kEventCount is also refused.
    while (at + digits < body.size() && body[at + digits] >= '0' && body[at + digits] <= '9') {
        if (++digits > 2)
            return std::nullopt;
        value = value * 10 + (body[at + digits - 1] - '0');
    }
    if (digits == 0 || value >= dtmf::kEventCount)
        return std::nullopt;
    return value;
}

std::vector<std::pair<std::string, std::string>> AttachedDataOf(std::string_view body)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (body.size() > kMaxBodyBytes)
        body = body.substr(0, kMaxBodyBytes);
    size_t at = 0;
    while (at < body.size()) {
        std::string_view line = NextTextLine(body, at);
        // The key is whatever comes before the first '=', and the value keeps the rest: "a=b=c"
        // gives key "a" and value "b=c". A blank line stops the reading.
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            break;
        pairs.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return pairs;
}

} // namespace info
