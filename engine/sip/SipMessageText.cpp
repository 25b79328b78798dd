/*
 * Copies texts out of sofia-sip message structures into owned strings, each cut at a byte bound so
 * that no peer's field can grow what is kept without limit. Bounded does the cutting and the other
 * readers go through it; BodyOf instead refuses a body over its limit rather than cutting it.
 */
#include "engine/sip/SipMessageText.h"

#include "common/AsciiText.h"

#include <cstring>

namespace siptext {

std::string Bounded(const char* text, size_t limit)
{
    // strnlen reads at most `limit` bytes, so a text with no terminator within the bound is cut
    // there.
    return text ? std::string(text, strnlen(text, limit)) : std::string();
}

std::string DisplayName(const sip_addr_t* address)
{
    std::string raw = address ? Bounded(address->a_display) : std::string();
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
        return raw;
    std::string out;
    // Only a fully quoted name is unescaped: a backslash is dropped and the next character kept,
    // so "a\"b" gives a"b; a backslash just before the closing quote stays.
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 2 < raw.size())
            ++i;
        out += raw[i];
    }
    return out;
}

std::string User(const sip_addr_t* address)
{
    return address ? Bounded(address->a_url->url_user) : std::string();
}

std::string AddressOfRecord(const url_t* url)
{
    if (!url)
        return {};
    const std::string user = Bounded(url->url_user);
    std::string aor = Bounded(url->url_host);
    if (!user.empty())
        aor = user + "@" + aor;
    // A port is short, so its bound is 8 bytes rather than the field default.
    const std::string port = Bounded(url->url_port, 8);
    if (!port.empty())
        aor += ":" + port;
    return aor;
}

std::string UrlText(const url_t* url)
{
    if (!url)
        return {};
    // url_as_string allocates in this temporary home; the text is copied before su_home_deinit
    // frees it.
    su_home_t home[1] = {SU_HOME_INIT(home)};
    std::string text = Bounded(url_as_string(home, url), 1024);
    su_home_deinit(home);
    return text;
}

bool BodyOf(const sip_t* sip, Body* body)
{
    *body = Body();
    // An absent or zero-length payload is a success with an empty body.
    if (!sip || !sip->sip_payload || !sip->sip_payload->pl_data || sip->sip_payload->pl_len == 0)
        return true;
    // Too large: the body stays empty and the caller gets false.
    if (sip->sip_payload->pl_len > kMaxBodyBytes)
        return false;
    body->text.assign(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
    if (sip->sip_content_type) {
        body->type = common::lowerCaseAscii(Bounded(sip->sip_content_type->c_type));
        body->subtype = common::lowerCaseAscii(Bounded(sip->sip_content_type->c_subtype));
    }
    return true;
}

} // namespace siptext
