#pragma once

#include "engine/sip/SipUri.h"
#include "engine/sip/UserProfile.h"

#include <string>

class Stack;

// The Contact of a line's request sent with this profile: the user of its From at the override host and
// port once the registrar has told them, else at the address and port the request leaves from; with the
// profile's instance tag and the transport of its outbound proxy.
SipUri LineContact(const UserProfile& profile, const Stack& stack);

// Where the profile's requests go first: its outbound proxy, as the address the proxy's name resolved to
// when known, else the host of its From.
std::string FirstHopHost(const UserProfile& profile);

// The Route that takes a request to the profile's outbound proxy ("<sip:proxy;lr>"); empty without one.
std::string OutboundRoute(const UserProfile& profile);
