#pragma once

#include "engine/sip/Sofia.h"

#include <cstddef>
#include <string>

// Texts taken out of a received SIP message: copied (the message goes when the callback returns) and cut
// to a bound, so that no field of a peer's message can grow what the engine keeps without limit.
namespace siptext {

inline constexpr size_t kMaxFieldBytes = 256;
// Bodies beyond this are not read.
inline constexpr size_t kMaxBodyBytes = 64 * 1024;

// Empty for null.
std::string Bounded(const char* text, size_t limit = kMaxFieldBytes);
// The display name without its quotes and escapes.
std::string DisplayName(const sip_addr_t* address);
std::string User(const sip_addr_t* address);
// "user@host[:port]" of a URI: the key under which lines are registered.
std::string AddressOfRecord(const url_t* url);
// The whole URI as text, cut to the bound.
std::string UrlText(const url_t* url);

struct Body {
    std::string type;    // "application/sdp", lower case
    std::string subtype; // "sdp"
    std::string text;
};
// False when the body is larger than kMaxBodyBytes; an absent body is an empty one.
bool BodyOf(const sip_t* sip, Body* body);

// The standard reason phrase of a status code; `unknown` for a code that has none.
inline const char* StatusPhrase(int status, const char* unknown)
{
    const char* phrase = sip_status_phrase(status);
    return phrase ? phrase : unknown;
}

} // namespace siptext
