/*
 * Builds the addresses that a line's requests carry from its UserProfile: the Contact URI, the
 * host of the first hop, and the Route to the outbound proxy. LineContact and OutboundRoute both
 * use FirstHopHost, so the Contact's local address and the Route point at the same hop.
 */
#include "engine/sip/LineContact.h"

#include "engine/sip/Stack.h"

SipUri LineContact(const UserProfile& profile, const Stack& stack)
{
    const SipUri from = profile.DefaultFrom().uri;
    const std::string transport = profile.ContactTransport();
    SipUri contact;
    contact.user = from.user;
    if (auto override = profile.OverrideHostAndPort()) {
        contact.host = override->host;
        contact.port = override->port;
    } else {
        contact.host = stack.LocalAddressTowards(FirstHopHost(profile));
        // Only the transport "tls" selects the stack's TLS port. Any other value, empty included,
        // takes the plain SIP port.
        contact.port = transport == "tls" ? stack.TlsPort() : stack.SipPort();
    }
    // An empty transport adds no parameter, so the params then hold the rinstance tag alone.
    contact.params = "rinstance=" + profile.Rinstance() + (transport.empty() ? "" : ";transport=" + transport);
    return contact;
}

std::string FirstHopHost(const UserProfile& profile)
{
    const auto proxy = profile.OutboundProxy();
    if (!proxy)
        return profile.DefaultFrom().uri.host;
    const auto resolved = profile.ProxyAddress();
    // The resolved address is used only while it was resolved for the proxy's current host name;
    // otherwise the name itself is the hop.
    return resolved && resolved->name == proxy->host ? resolved->address : proxy->host;
}

std::string OutboundRoute(const UserProfile& profile)
{
    auto proxy = profile.OutboundProxy();
    if (!proxy)
        return {};
    SipUri hop = *proxy;
    hop.host = FirstHopHost(profile);
    // "lr" gets a ";" separator only when the proxy URI already has parameters.
    hop.params += hop.params.empty() ? "lr" : ";lr";
    return "<" + hop.ToString() + ">";
}
