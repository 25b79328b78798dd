#pragma once

#include "engine/sip/SdpSession.h"

#include <optional>
#include <string>
#include <string_view>

// Reading and writing SDP bodies. The reader takes only what the model holds and refuses a body it cannot
// trust: too large, too many lines or media, a malformed v=, o=, c= or m= line, a port or payload type out
// of range, a connection address that is not an IPv4 address. Lines it does not model are passed over.
namespace sdp {

// Upper bounds of what is read: a body beyond them is refused, not cut.
inline constexpr size_t kMaxBodyBytes = 16 * 1024;
inline constexpr size_t kMaxLineBytes = 1024;
inline constexpr size_t kMaxMedia = 16;
inline constexpr size_t kMaxFormatsPerMedium = 64;
inline constexpr size_t kMaxAttributesPerMedium = 64;
inline constexpr size_t kMaxSessionAttributes = 64;

// The session, or nothing when the body is refused; `error`, when given, says why.
std::optional<SdpSession> Parse(std::string_view body, std::string* error = nullptr);

// The body as sent: CRLF line ends, v= o= s= c= t= then the session attributes and the media.
std::string Write(const SdpSession& session);

// The name a static payload type stands for without rtpmap (RFC 3551), with its clock rate; empty when none.
std::string StaticPayloadName(int payloadType, int* clockRate = nullptr);

} // namespace sdp
