#pragma once

#include <netinet/in.h>
#include <optional>
#include <string>

// The STUN server of a line's settings: "host" or "host:port", at most 511 characters. The port, after the
// first colon, is a whole decimal number from 1024 to 65534 (3478 without a colon). A host that begins with a
// digit is a dotted IPv4 address; any other is a name, looked up for IPv4.
struct StunServerName {
    std::string host;
    int port = 0;

    // Whether the host is a name that only the name service can turn into an address.
    bool NeedsLookUp() const;
};

// The host and port of the text; nothing when the text breaks a rule (a name is not looked up here).
std::optional<StunServerName> SplitStunServerText(const std::string& text);

// The server's address: a dotted host read, a name looked up, which may wait for the name service. Nothing
// when the dotted host does not read or the name does not resolve.
std::optional<sockaddr_in> ResolveStunServer(const StunServerName& server);

