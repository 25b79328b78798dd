/*
 * Keeps SIP URIs and name-addresses as plain strings outside sofia-sip messages. ToString builds
 * text from the parts; Param, HasParam and SetParam scan the raw params string item by item on
 * ';', comparing names without case. NameAddress::Parse reads a quoted or token display name, then
 * an angle-bracketed URI followed only by header parameters, or else a bare URI. Each URI is
 * checked for forbidden characters, then parsed by sofia-sip in a temporary home whose strings are
 * copied out before it is freed. SipUri::Parse reuses it and keeps only the URI.
 */
#include "engine/sip/SipUri.h"

#include "common/SipNameAddress.h"

#include "engine/sip/Sofia.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

std::string SipUri::ToString() const
{
    std::string out = scheme + ":";
    if (!user.empty())
        out += user + "@";
    out += host;
    if (port > 0)
        out += ":" + std::to_string(port);
    if (!params.empty())
        out += ";" + params;
    return out;
}

std::string SipUri::Param(const std::string& name) const
{
    size_t pos = 0;
    // The test is <= so that the item after the last ';' is also checked; pos past the end stops
    // the loop.
    while (pos <= params.size()) {
        size_t end = params.find(';', pos);
        if (end == std::string::npos)
            end = params.size();
        std::string item = params.substr(pos, end - pos);
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return eq == std::string::npos ? std::string() : item.substr(eq + 1);
        pos = end + 1;
    }
    return std::string();
}

bool SipUri::HasParam(const std::string& name) const
{
    size_t pos = 0;
    while (pos <= params.size()) {
        size_t end = params.find(';', pos);
        if (end == std::string::npos)
            end = params.size();
        // The key ends at whichever comes first, ';' or '='; when there is no '=', npos makes min
        // pick the ';'.
        std::string key = params.substr(pos, std::min(end, params.find('=', pos)) - pos);
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return true;
        pos = end + 1;
    }
    return false;
}

void SipUri::SetParam(const std::string& name, const std::string& value)
{
    // An empty value writes a flag without '='.
    const std::string item = value.empty() ? name : name + "=" + value;
    size_t pos = 0;
    // The test is <, so an empty params string appends at once: "lr" with SetParam("transport",
    // "tcp") gives "lr;transport=tcp", while SetParam("lr", "x") gives "lr=x".
    while (pos < params.size()) {
        size_t end = params.find(';', pos);
        if (end == std::string::npos)
            end = params.size();
        const std::string key = params.substr(pos, std::min(end, params.find('=', pos)) - pos);
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            params.replace(pos, end - pos, item);
            return;
        }
        pos = end + 1;
    }
    params += params.empty() ? item : ";" + item;
}

namespace {

bool isLws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipLws(const std::string& text, size_t at)
{
    while (at < text.size() && isLws(text[at]))
        ++at;
    return at;
}

std::string trimmed(const std::string& text)
{
    const size_t first = skipLws(text, 0);
    size_t last = text.size();
    while (last > first && isLws(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// A display name that is not quoted: tokens separated by blanks.
bool isTokenDisplayName(const std::string& name)
{
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // '\0' is excluded because strchr would find the terminator.
        const bool token = std::isalnum(c) != 0 || (c != '\0' && std::strchr("-.!%*_+`'~", c) != nullptr);
        // Blanks between tokens pass, so "Alice Smith" is accepted and "Alice, Smith" is not.
        if (!token && c != ' ' && c != '\t')
            return false;
    }
    return true;
}

// A URI is printable ASCII without blanks, quotes or angle brackets; anything else was escaped or is no URI.
bool parseBareUri(const std::string& body, SipUri& out)
{
    if (body.empty())
        return false;
    for (const char ch : body) {
        const auto c = static_cast<unsigned char>(ch);
        // This check runs before sofia-sip's parser sees the text, so blanks, control and
        // non-ASCII bytes never reach it.
        if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '"')
            return false;
    }
    su_home_t home[1] = {SU_HOME_INIT(home)};
    url_t* url = url_hdup(home, URL_STRING_MAKE(body.c_str())->us_url);
    // Only sip and sips URIs with a host are accepted.
    bool ok = url && (url->url_type == url_sip || url->url_type == url_sips) && url->url_host;
    if (ok) {
        out = SipUri();
        out.scheme = url->url_type == url_sips ? "sips" : "sip";
        out.user = url->url_user ? url->url_user : "";
        out.host = url->url_host;
        // atoi gives 0 for a non-numeric port, which reads as none given.
        out.port = url->url_port ? atoi(url->url_port) : 0;
        out.params = url->url_params ? url->url_params : "";
    }
    su_home_deinit(home);
    return ok;
}

// The quoted string that starts at `at` (on its opening quote), its escapes undone; `at` moves past it.
// Line breaks cannot stand in a display name here, escaped or not.
bool readQuotedString(const std::string& text, size_t& at, std::string& value)
{
    for (++at; at < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '\\') {
            // A backslash at the very end leaves no closing quote.
            if (++at == text.size())
                return false;
            c = text[at];
        }
        // Checked after unescaping, so an escaped line break is rejected as well.
        if (c == '\r' || c == '\n')
            return false;
        value += c;
    }
    return false;
}

// What may follow a name-address's closing '>': header parameters (";tag=..."), nothing else.
bool onlyHeaderParams(const std::string& rest)
{
    const std::string params = trimmed(rest);
    if (params.empty())
        return true;
    // Anything after '>' must begin with ';'.
    if (params.front() != ';')
        return false;
    for (const char ch : params) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>')
            return false;
    }
    return true;
}

} // namespace

bool SipUri::Parse(const std::string& text, SipUri& out)
{
    NameAddress address;
    if (!NameAddress::Parse(text, address))
        return false;
    out = address.uri;
    return true;
}

bool NameAddress::Parse(const std::string& text, NameAddress& out)
{
    size_t at = skipLws(text, 0);
    std::string display;
    // Example: "A \"B\"" <sip:b@h>;tag=1 gives display name A "B" and URI sip:b@h; a '<' inside
    // the quotes is skipped, because the search for '<' starts after the closing quote.
    if (at < text.size() && text[at] == '"') {
        if (!readQuotedString(text, at, display))
            return false;
        at = skipLws(text, at);
        if (at == text.size() || text[at] != '<')
            return false;
    } else {
        // Unquoted, the first '<' opens the URI and the text before it must be tokens.
        const size_t open = text.find('<', at);
        if (open == std::string::npos) {
            // A bare URI: whatever follows ';' is the URI's own parameters.
            SipUri uri;
            // With no brackets the whole trimmed text must be the URI, so ";tag=1" here is read as
            // a URI parameter.
            if (!parseBareUri(trimmed(text), uri))
                return false;
            out = NameAddress();
            out.uri = uri;
            return true;
        }
        display = trimmed(text.substr(at, open - at));
        if (!isTokenDisplayName(display))
            return false;
        at = open;
    }
    // The first '>' after '<' closes the URI; out is written only once every part has passed.
    const size_t close = text.find('>', at + 1);
    SipUri uri;
    if (close == std::string::npos || !parseBareUri(text.substr(at + 1, close - at - 1), uri)
        || !onlyHeaderParams(text.substr(close + 1)))
        return false;
    out.displayName = display;
    out.uri = uri;
    return true;
}

std::string NameAddress::ToString() const { return sipNameAddressOf(displayName, uri.ToString()); }
