#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The bodies of the INFO requests of a call: DTMF relay both ways and attached call data received.
namespace info {

// Bodies beyond this size are not read.
inline constexpr size_t kMaxBodyBytes = 4096;

// "Signal=<event>\r\nDuration=<ms>\r\n" for an application/dtmf-relay INFO.
std::string DtmfRelayBody(int event, int durationMs);

// The DTMF event an INFO body carries, by its MIME subtype ("dtmf-relay": the text after "Signal=";
// "dtmf": the whole body). Nothing for any other subtype, no signal, or a value outside 0..15.
std::optional<int> DtmfEventOf(std::string_view subtype, std::string_view body);

// The key=value lines of an application/component-call-info body, up to the first line without "=".
std::vector<std::pair<std::string, std::string>> AttachedDataOf(std::string_view body);

} // namespace info
