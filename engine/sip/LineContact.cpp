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
        auto proxy = profile.OutboundProxy();
        contact.host = stack.LocalAddressTowards(proxy ? proxy->host : from.host);
        contact.port = transport == "tls" ? stack.TlsPort() : stack.SipPort();
    }
    contact.params = "rinstance=" + profile.Rinstance() + (transport.empty() ? "" : ";transport=" + transport);
    return contact;
}

std::string OutboundRoute(const UserProfile& profile)
{
    auto proxy = profile.OutboundProxy();
    if (!proxy)
        return {};
    SipUri hop = *proxy;
    hop.params += hop.params.empty() ? "lr" : ";lr";
    return "<" + hop.ToString() + ">";
}
