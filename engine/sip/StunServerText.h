#pragma once

#include <netinet/in.h>
#include <optional>
#include <string>

// The STUN server of a line's settings: "host" or "host:port", at most 511 characters. The port, after the
// first colon, is a whole decimal number from 1024 to 65534 (3478 without a colon). A host that begins with a
// digit is a dotted IPv4 address; any other is looked up for IPv4, which may wait for the name service.
// Nothing when the text breaks a rule or the name does not resolve.
std::optional<sockaddr_in> ParseStunServerText(const std::string& text);
