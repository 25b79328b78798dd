#pragma once

#include "engine/api/TunnelRecord.h"
#include "engine/sip/SipUri.h"

#include <string>

// The PIDF document that carries a tunnel command in its SUBSCRIBE: the entity is the tunnel service's URI;
// one tuple with the given id, basic status "closed" for a disconnect and "open" otherwise, the contact
// "sip:<contact user>@<contact host>:<port>" only when the record names a contact host, and the command's
// note ("query", "connect", "disconnect"; empty for any other command). Every text of the caller is escaped
// for XML, so the document reads back with the values as given.
std::string TunnelCommandBody(const SipUri& entity, const TunnelRecord& record, const std::string& tupleId);

// A new tuple id: 12 random hexadecimal digits.
std::string NewTunnelTupleId();
