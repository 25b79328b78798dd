#pragma once

#include "engine/sip/SipUri.h"

// Where a subscription's SUBSCRIBE goes.
namespace subscription {

// The outbound proxy of a subscription: the line's, and with useTcp, reached over TCP unless it names
// another transport than UDP (TLS stays TLS).
SipUri Proxy(SipUri lineProxy, bool useTcp);

// The SUBSCRIBE's request URI: the target, with the proxy's transport parameter when the proxy has one.
SipUri RequestUri(SipUri target, const SipUri* proxy);

} // namespace subscription
