#pragma once

#include "common/Export.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

// Host names to addresses. Names are UTF-8.

// Every address of a host name or numeric address, in the resolver's order, each with `port`; `family`
// AF_INET or AF_INET6 keeps to that family. Empty when the name does not resolve. May wait for the
// name service: not for a thread that others wait on.
VT_API std::vector<sockaddr_storage> resolveHostAddresses(const char* host, int family = AF_UNSPEC, int port = 0);

// A host as written in a URI, without the brackets of an IPv6 address ("[::1]" -> "::1").
VT_API std::string hostWithoutBrackets(const std::string& host);

// The first IPv4 address of a host name or dotted address; a null name stands for this computer's own
// name. False when the look-up fails.
VT_API bool lookUpIPv4(const char* host, in_addr& address);

// `resolved` becomes the first IPv4 address of `name` in dotted form, or, when the name is null, empty or
// cannot be resolved within kNameAnswerLimit, the name itself (callers use that text as it is); the result
// says which.
inline constexpr std::chrono::milliseconds kNameAnswerLimit{1000};
VT_API bool cmnResolveHostByName(const char* name, std::string& resolved);

// In a text "user@host:port" (a SIP address), replaces the host by its dotted address when it resolves.
// The "@" must stand at index 2 or later; a text without ":" after its "@", or with nothing between
// them, is left as it is.
VT_API void resolveSipAddressHost(std::string& address);
