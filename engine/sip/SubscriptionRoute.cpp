/*
 * Derives a subscription's outbound proxy and request URI, forcing TCP onto the proxy when asked.
 */
#include "engine/sip/SubscriptionRoute.h"

#include <strings.h>

namespace subscription {

SipUri Proxy(SipUri lineProxy, bool useTcp)
{
    // Compared case-insensitively, so "udp" is replaced too.
    if (useTcp && (!lineProxy.HasParam("transport") || strcasecmp(lineProxy.Param("transport").c_str(), "UDP") == 0))
        lineProxy.SetParam("transport", "TCP");
    return lineProxy;
}

SipUri RequestUri(SipUri target, const SipUri* proxy)
{
    if (proxy && proxy->HasParam("transport"))
        target.SetParam("transport", proxy->Param("transport"));
    return target;
}

} // namespace subscription
