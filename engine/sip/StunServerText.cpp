/*
 * Splits a line's STUN server text into host and port, then turns that into an IPv4 socket
 * address, reading a dotted host directly and handing any other host to the name service.
 */
#include "engine/sip/StunServerText.h"

#include "common/HostResolve.h"

#include <arpa/inet.h>
#include <cctype>
#include <charconv>

namespace {

constexpr std::size_t kMaxServerText = 511;
constexpr int kDefaultPort = 3478;
constexpr int kLowestPort = 1024;
constexpr int kHighestPort = 65534;

// Accepts only text made wholly of decimal digits: the leading-digit test turns away a minus sign
// that from_chars would read, end != last turns away trailing characters such as "5060x", and
// overflow is an error; "3478" gives 3478, "80" nothing, being below 1024.
std::optional<int> portOf(const std::string& text)
{
    int port = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first == last || !std::isdigit(static_cast<unsigned char>(*first)))
        return std::nullopt;
    const auto [end, error] = std::from_chars(first, last, port);
    if (error != std::errc() || end != last || port < kLowestPort || port > kHighestPort)
        return std::nullopt;
    return port;
}

} // namespace

bool StunServerName::NeedsLookUp() const { return !host.empty() && !std::isdigit(static_cast<unsigned char>(host.front())); }

std::optional<StunServerName> SplitStunServerText(const std::string& text)
{
    if (text.empty() || text.size() > kMaxServerText)
        return std::nullopt;
    // Only the first colon splits, so ":5060" fails for its empty host and "host:" fails because
    // portOf rejects the empty port.
    const std::size_t colon = text.find(':');
    StunServerName server {text.substr(0, colon), kDefaultPort};
    if (server.host.empty())
        return std::nullopt;
    if (colon != std::string::npos) {
        const std::optional<int> given = portOf(text.substr(colon + 1));
        if (!given)
            return std::nullopt;
        server.port = *given;
    }
    return server;
}

std::optional<sockaddr_in> ResolveStunServer(const StunServerName& name)
{
    sockaddr_in server {};
    server.sin_family = AF_INET;
    // The accepted range, 1024 to 65534, always fits the 16-bit cast.
    server.sin_port = htons(static_cast<std::uint16_t>(name.port));
    if (!name.NeedsLookUp()) {
        if (inet_pton(AF_INET, name.host.c_str(), &server.sin_addr) != 1)
            return std::nullopt;
    } else if (!lookUpIPv4(name.host.c_str(), server.sin_addr)) {
        return std::nullopt;
    }
    return server;
}
