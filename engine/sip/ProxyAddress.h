#pragma once

#include "engine/sip/SipUri.h"

#include <cstdint>
#include <string>

// A line's outbound proxy as its parameters give it, "host[:port]" or "[v6][:port]", read once into the
// URI the line's requests are routed by: host, port (0 when none is given) and the transport towards it
// ("TCP" for 1, "TLS" for 2, "UDP" for any other). False, with `error` saying why, when the text is no
// proxy: no host, a port that is not a number from 1 to 65535, anything after the port.
bool ParseProxy(const std::string& text, std::int32_t transport, SipUri& out, std::string& error);
