#pragma once

#include "common/Export.h"

#include <netinet/in.h>
#include <string>

// Host names to IPv4 addresses. Names are UTF-8.

// The first IPv4 address of a host name or dotted address; a null name stands for this computer's own
// name. False when the look-up fails.
bool lookUpIPv4(const char* host, in_addr& address);

// `resolved` becomes the first IPv4 address of `name` in dotted form, or, when the name is null, empty or
// cannot be resolved, the name itself (callers use that text as it is); the result says which.
VT_API bool cmnResolveHostByName(const char* name, std::string& resolved);

// In a text "user@host:port" (a SIP address), replaces the host by its dotted address when it resolves.
// The "@" must stand at index 2 or later; a text without ":" after its "@", or with nothing between
// them, is left as it is.
void resolveSipAddressHost(std::string& address);
