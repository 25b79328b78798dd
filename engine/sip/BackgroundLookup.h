#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

// Looks a host name up on a thread of its own and hands the addresses (empty when it does not resolve) to
// `answered` there. The caller never waits: a name server that is silent, slow or out of reach holds only
// that thread, for as long as the system's resolver takes. False when no thread could be started.
bool LookUpInBackground(const std::string& host, std::function<void(std::vector<sockaddr_storage>)> answered);

// Whether the host (an address may be in brackets) is an IPv4 or IPv6 address, which needs no look-up.
bool IsNumericHost(const std::string& host);

// The address in the form a URI carries it: dotted IPv4, or IPv6 in brackets.
std::string UriHostOf(const sockaddr_storage& address);
