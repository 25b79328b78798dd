/*
 * Turns an SDP body into an SdpSession and back. Parse walks the body line by line with
 * NextTextLine and requires v=0 first. It keeps a pointer to the latest m= medium, so c= and a=
 * lines after it go to that medium instead of the session. rtpmap and fmtp lines are folded into
 * the listed formats rather than kept as attributes. Each header bound is checked as the lines
 * arrive, and the first failure returns nothing with the reason in error. Write emits a fixed line
 * order with CRLF ends and rebuilds the rtpmap and fmtp lines from the formats.
 */
#include "engine/sip/SdpCodec.h"

#include "engine/sip/TextLines.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace sdp {

namespace {

// Splits on spaces only. A run of spaces counts as one separator, and leading or trailing spaces
// are dropped, so " a  b " gives {"a","b"}; a tab stays inside its part. The views point into
// text, which must outlive the result.
std::vector<std::string_view> splitBlanks(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ')
            ++end;
        if (end > at)
            parts.push_back(text.substr(at, end - at));
        at = end;
    }
    return parts;
}

// Accepts only text that from_chars consumes completely and whose value lies in [low, high]; on
// refusal out is left untouched. The 20-byte cap fits the longest uint64 value. A leading '+' or
// blank is refused, and '-' reads only for a signed T.
template <class T>
bool readNumber(std::string_view text, T& out, T low, T high)
{
    if (text.empty() || text.size() > 20)
        return false;
    T value {};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

// True for 1 to maxBytes bytes, each printable ASCII other than space (0x21 to 0x7e). Empty or
// overlong text fails, as do control and non-ASCII bytes.
bool isToken(std::string_view text, size_t maxBytes)
{
    if (text.empty() || text.size() > maxBytes)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
}

bool isIPv4(std::string_view text)
{
    in_addr address {};
    return text.size() < 16 && inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// "IN IP4 address" (a multicast "/ttl" suffix is not accepted).
bool readConnection(std::string_view value, std::string& address, std::string* error)
{
    auto parts = splitBlanks(value);
    if (parts.size() != 3 || parts[0] != "IN" || parts[1] != "IP4" || !isIPv4(parts[2])) {
        if (error)
            *error = "bad connection line";
        return false;
    }
    address = std::string(parts[2]);
    return true;
}

bool readAttribute(std::string_view value, SdpAttribute& attribute)
{
    // Without a colon the whole value is the name and the value is empty, as for a flag such as
    // "sendrecv". With a colon the name stops at the first one, and everything after it, further
    // colons included, is the value. Only the name is checked.
    const size_t colon = value.find(':');
    const std::string_view name = value.substr(0, colon);
    if (!isToken(name, 64))
        return false;
    attribute.name = std::string(name);
    attribute.value = colon == std::string_view::npos ? std::string() : std::string(value.substr(colon + 1));
    return true;
}

// Matches the id text exactly, so "0" and "00" are different formats. The pointer points into
// medium.formats and stays valid only until that vector grows.
SdpFormat* findFormat(SdpMedia& medium, std::string_view id)
{
    for (auto& format : medium.formats) {
        if (format.id == id)
            return &format;
    }
    return nullptr;
}

// "a=rtpmap:<pt> <name>/<rate>[/<channels>]" and "a=fmtp:<pt> <parameters>": stored with their format. A
// map for a format the m= line does not list is passed over; a malformed one refuses the body.
bool readFormatAttribute(SdpMedia& medium, const SdpAttribute& attribute, std::string* error)
{
    // The id is the text up to the first blank, and with no blank the rest is empty: "96
    // opus/48000/2" gives id "96" and rest "opus/48000/2".
    const size_t blank = attribute.value.find(' ');
    const std::string_view value(attribute.value);
    const std::string_view id = value.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : value.substr(blank + 1);
    SdpFormat* format = findFormat(medium, id);
    // fmtp never refuses the body. Its parameters are stored verbatim when the format is listed
    // and dropped otherwise.
    if (attribute.name == "fmtp") {
        if (format)
            format->parameters = std::string(rest);
        return true;
    }
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    int rate = 0;
    // The encoding name must be a token followed by a slash. The rate runs to the next slash, so
    // "opus/48000/2" gives name "opus" and rate 48000, and the channel count 2 is ignored.
    if (!isToken(name, 64) || slash == std::string_view::npos) {
        if (error)
            *error = "bad rtpmap";
        return false;
    }
    std::string_view rateText = rest.substr(slash + 1);
    rateText = rateText.substr(0, rateText.find('/'));
    // The rate is validated even for an unlisted format, so a malformed rtpmap refuses the body
    // whether or not its format is used.
    if (!readNumber(rateText, rate, 1, 1000000)) {
        if (error)
            *error = "bad rtpmap clock rate";
        return false;
    }
    // A valid rtpmap replaces the name and rate that a static payload type got from the m= line.
    if (format) {
        format->name = std::string(name);
        format->clockRate = rate;
    }
    return true;
}

bool readMediaLine(std::string_view value, SdpMedia& medium, std::string* error)
{
    auto parts = splitBlanks(value);
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    // Fields are name, port and protocol, then the format ids. Only three are required, so an m=
    // line with no formats is accepted with an empty list.
    if (parts.size() < 3 || !isToken(parts[0], 32) || !isToken(parts[2], 32))
        return fail("bad media line");
    medium.name = std::string(parts[0]);
    medium.protocol = std::string(parts[2]);
    // "port/count": the count is not used.
    if (!readNumber(parts[1].substr(0, parts[1].find('/')), medium.port, 0, 65535))
        return fail("bad media port");
    // parts.size() is at least 3 here, so the subtraction cannot wrap.
    if (parts.size() - 3 > kMaxFormatsPerMedium)
        return fail("too many formats");
    for (size_t i = 3; i < parts.size(); ++i) {
        SdpFormat format;
        format.id = std::string(parts[i]);
        // Each id must be a token and unique within the line; a repeated id refuses the body.
        if (!isToken(parts[i], 32) || findFormat(medium, format.id))
            return fail("bad media format");
        const bool numeric = std::all_of(parts[i].begin(), parts[i].end(), [](char c) { return c >= '0' && c <= '9'; });
        // An all-digit id is a payload type and must have at most three digits and a value of at
        // most 127, so "128" and "0096" are refused. A non-numeric id such as "t38" is kept with
        // no payload type.
        if (numeric && format.PayloadType() < 0)
            return fail("payload type out of range");
        // A static type gets its name and rate from the table, for example "8" gives PCMA at 8000.
        // A dynamic type such as 96 keeps an empty name until an rtpmap line names it.
        if (numeric)
            format.name = StaticPayloadName(format.PayloadType(), &format.clockRate);
        medium.formats.push_back(std::move(format));
    }
    return true;
}

} // namespace

std::string StaticPayloadName(int payloadType, int* clockRate)
{
    struct Entry {
        int type;
        const char* name;
        int rate;
    };
    static const Entry kStatic[] = {
        {0, "PCMU", 8000}, {3, "GSM", 8000}, {4, "G723", 8000}, {5, "DVI4", 8000}, {6, "DVI4", 16000},
        {7, "LPC", 8000}, {8, "PCMA", 8000}, {9, "G722", 8000}, {10, "L16", 44100}, {11, "L16", 44100},
        {12, "QCELP", 8000}, {13, "CN", 8000}, {14, "MPA", 90000}, {15, "G728", 8000}, {16, "DVI4", 11025},
        {17, "DVI4", 22050}, {18, "G729", 8000},
    };
    // Linear lookup in the fixed table. The gaps 1 and 2, types above 18 and negative values
    // return an empty name and leave *clockRate as it was.
    for (const auto& entry : kStatic) {
        if (entry.type == payloadType) {
            if (clockRate)
                *clockRate = entry.rate;
            return entry.name;
        }
    }
    return {};
}

std::optional<SdpSession> Parse(std::string_view body, std::string* error)
{
    auto fail = [&](const char* why) -> std::optional<SdpSession> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The size test comes before any scanning, so an oversized body costs no work.
    if (body.size() > kMaxBodyBytes)
        return fail("body too large");
    SdpSession session;
    // Points into session.media and is taken again after each emplace_back, since that may move
    // the elements. It is null before the first m= line, and lines then apply to the session.
    SdpMedia* medium = nullptr;
    bool sawVersion = false;
    bool sawOrigin = false;
    size_t at = 0;
    while (at < body.size()) {
        // The loop relies on NextTextLine moving at past each line; empty lines are passed over.
        const std::string_view line = NextTextLine(body, at);
        if (line.empty())
            continue;
        if (line.size() > kMaxLineBytes)
            return fail("line too long");
        // A NUL, or a CR still inside the line as NextTextLine returns it, refuses the body.
        if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            return fail("control character in a line");
        // Each line must be "<type>=<value>" with a one-character type; the value may be empty.
        if (line.size() < 2 || line[1] != '=')
            return fail("malformed line");
        const char type = line[0];
        const std::string_view value = line.substr(2);
        // The first non-empty line must be exactly "v=0", and any other first line refuses the
        // body.
        if (!sawVersion) {
            if (type != 'v' || value != "0")
                return fail("no version line");
            sawVersion = true;
            continue;
        }
        switch (type) {
        case 'o': {
            auto parts = splitBlanks(value);
            // o= is refused after an m= line. Its six fields are user, session id, version, "IN",
            // address type and address. The address type is not checked, and the address only has
            // to be a token. A repeated o= overwrites the earlier values.
            if (medium || parts.size() != 6 || !isToken(parts[0], 128)
                || !readNumber<std::uint64_t>(parts[1], session.originSessionId, 0, UINT64_MAX)
                || !readNumber<std::uint64_t>(parts[2], session.originVersion, 0, UINT64_MAX)
                || parts[3] != "IN" || !isToken(parts[5], 255))
                return fail("bad origin line");
            session.originUser = std::string(parts[0]);
            session.originAddress = std::string(parts[5]);
            sawOrigin = true;
            break;
        }
        case 's':
            // s= after an m= line is ignored, and a later session-level s= replaces an earlier
            // one.
            if (!medium)
                session.sessionName = std::string(value);
            break;
        case 'c':
            // readConnection fills error itself, so only the empty result is returned here.
            if (!readConnection(value, medium ? medium->connectionAddress : session.connectionAddress, error))
                return std::nullopt;
            break;
        case 'm':
            // Tested before emplace_back, so at most kMaxMedia media are ever stored.
            if (session.media.size() >= kMaxMedia)
                return fail("too many media");
            session.media.emplace_back();
            medium = &session.media.back();
            if (!readMediaLine(value, *medium, error))
                return std::nullopt;
            break;
        case 'a': {
            SdpAttribute attribute;
            if (!readAttribute(value, attribute))
                return fail("bad attribute");
            if (!medium) {
                if (session.attributes.size() >= kMaxSessionAttributes)
                    return fail("too many attributes");
                session.attributes.push_back(std::move(attribute));
            } else if (attribute.name == "rtpmap" || attribute.name == "fmtp") {
                if (!readFormatAttribute(*medium, attribute, error))
                    return std::nullopt;
            } else {
                if (medium->attributes.size() >= kMaxAttributesPerMedium)
                    return fail("too many attributes");
                medium->attributes.push_back(std::move(attribute));
            }
            break;
        }
        default:
            break; // t=, b=, i=, u=, e=, p=, k=, r=, z= are not used
        }
    }
    // Reached only for an empty or blank-only body, since the loop refuses any other first line.
    if (!sawVersion)
        return fail("no version line");
    // o= is required but may come anywhere between v= and the first m= line.
    if (!sawOrigin)
        return fail("no origin line");
    return session;
}

std::string Write(const SdpSession& session)
{
    std::string out;
    auto line = [&](char type, const std::string& value) {
        out += type;
        out += '=';
        out += value;
        out += "\r\n";
    };
    // An empty value is written as a bare flag, which readAttribute reads back the same way. A
    // value left empty after a colon ("a=x:") comes back without the colon.
    auto attributeText = [](const SdpAttribute& a) { return a.value.empty() ? a.name : a.name + ":" + a.value; };
    line('v', "0");
    // The username and address are written as stored, even when empty, and the address type is
    // always IP4.
    line('o', session.originUser + " " + std::to_string(session.originSessionId) + " "
            + std::to_string(session.originVersion) + " IN IP4 " + session.originAddress);
    // An empty name is written as "-" so the s= line always has a value.
    line('s', session.sessionName.empty() ? "-" : session.sessionName);
    if (!session.connectionAddress.empty())
        line('c', "IN IP4 " + session.connectionAddress);
    // Always "0 0"; Parse passes over t= lines.
    line('t', "0 0");
    for (const auto& attribute : session.attributes)
        line('a', attributeText(attribute));
    for (const auto& medium : session.media) {
        std::string m = medium.name + " " + std::to_string(medium.port) + " " + medium.protocol;
        for (const auto& format : medium.formats)
            m += " " + format.id;
        line('m', m);
        if (!medium.connectionAddress.empty())
            line('c', "IN IP4 " + medium.connectionAddress);
        for (const auto& format : medium.formats) {
            // rtpmap is written only for a numeric id with a name, so static types get one too
            // ("rtpmap:0 PCMU/8000") and "t38" never does. The channel count is not written.
            if (format.PayloadType() >= 0 && !format.name.empty())
                line('a', "rtpmap:" + format.id + " " + format.name + "/" + std::to_string(format.clockRate));
            if (!format.parameters.empty())
                line('a', "fmtp:" + format.id + " " + format.parameters);
        }
        // Medium attributes come after all format lines, in stored order.
        for (const auto& attribute : medium.attributes)
            line('a', attributeText(attribute));
    }
    return out;
}

} // namespace sdp
