#pragma once

#include <string>

// The IPv4 address of the interface the kernel routes towards `remoteHost` (a dotted address),
// as dotted text. False when the host is not a dotted IPv4 address or no route leads to it.
bool BestLocalAddressFor(const std::string& remoteHost, std::string* localAddress);
