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

std::optional<sockaddr_in> ParseStunServerText(const std::string& text)
{
    if (text.empty() || text.size() > kMaxServerText)
        return std::nullopt;
    const std::size_t colon = text.find(':');
    const std::string host = text.substr(0, colon);
    int port = kDefaultPort;
    if (colon != std::string::npos) {
        const std::optional<int> given = portOf(text.substr(colon + 1));
        if (!given)
            return std::nullopt;
        port = *given;
    }
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!host.empty() && std::isdigit(static_cast<unsigned char>(host.front()))) {
        if (inet_pton(AF_INET, host.c_str(), &server.sin_addr) != 1)
            return std::nullopt;
    } else if (host.empty() || !lookUpIPv4(host.c_str(), server.sin_addr)) {
        return std::nullopt;
    }
    return server;
}
