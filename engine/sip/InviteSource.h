#pragma once

#include "engine/sip/Sofia.h"

#include <string>

// Whether a new INVITE comes from the PBX a line is configured for: its source address is one of the
// addresses the line's proxy ("host[:port]") resolves to. Anyone else who reaches the SIP port could
// otherwise make the line's owner call whatever it dialled. A line without a proxy takes calls from
// anyone; a request whose source is not known is not from the proxy.
bool InviteFromProxy(nua_t* nua, const std::string& proxy);

// The host part of "host[:port]" or "[v6]:port".
std::string ProxyHost(const std::string& proxy);
