/*
 * Turns a line's proxy text into a SipUri. A bracketed IPv6 host, or the text before the first
 * colon, becomes the host; what follows must be empty or a colon and a valid port.
 */
#include "engine/sip/ProxyAddress.h"

#include "engine/api/LineParams.h"

namespace {

const char* transportName(std::int32_t transport)
{
    return transport == kSipTransportTcp ? "TCP" : transport == kSipTransportTls ? "TLS" : "UDP";
}

// The port after the host's colon: digits only, 1 to 65535. 0 when it is none.
int portOf(const std::string& digits)
{
    // At most five digits keep stoi within int range; "08080" reads as 8080, while "0" is refused.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::stoi(digits);
    return port <= 65535 ? port : 0;
}

} // namespace

bool ParseProxy(const std::string& text, std::int32_t transport, SipUri& out, std::string& error)
{
    std::string host;
    std::string rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // A close bracket at position 1 is "[]", an empty host.
        if (close == std::string::npos || close == 1) {
            error = "the proxy '" + text + "' has no host";
            return false;
        }
        // The brackets stay in the host: "[::1]:5061" gives host "[::1]" and port 5061.
        host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        rest = colon == std::string::npos ? "" : text.substr(colon);
    }
    if (host.empty()) {
        error = "the proxy '" + text + "' has no host";
        return false;
    }
    int port = 0;
    if (!rest.empty()) {
        // A trailing colon, a non-digit in the port, or anything after a bracket that does not
        // start with a colon all end here with port 0.
        port = rest.front() == ':' ? portOf(rest.substr(1)) : 0;
        if (port == 0) {
            error = "the proxy '" + text + "' has no port from 1 to 65535 after its host";
            return false;
        }
    }
    out = SipUri();
    out.host = host;
    out.port = port;
    out.params = std::string("transport=") + transportName(transport);
    return true;
}
