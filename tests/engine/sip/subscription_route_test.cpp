/*
 * Checks two routing rules of subscriptions in isolation. subscription::Proxy rewrites a proxy's
 * transport parameter for useTcp, and subscription::RequestUri copies that transport into the
 * request URI. ClientPresenceImpl::IsRetried and RetrySeconds decide which refusals are retried
 * and after how long.
 */
#include "engine/sip/ClientPresenceImpl.h"
#include "engine/sip/SubscriptionRoute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SubscriptionRoute, UseTcpMovesOnlyUdpToTcpAndTheRequestUriNamesTheTransport)
{
    struct Case {
        const char* proxyParams;
        bool useTcp;
        const char* expected; // the subscription's proxy parameters, and the request URI's transport
        const char* requestTransport;
    };
    // With useTcp, UDP in either case and a missing transport become TCP, while TLS and TCP stay;
    // other parameters such as maddr keep their place. Without useTcp nothing changes, and an
    // empty parameter list leaves the request URI with no transport.
    const std::vector<Case> cases = {
        {"transport=UDP", true, "transport=TCP", "TCP"},
        {"transport=udp", true, "transport=TCP", "TCP"},
        {"", true, "transport=TCP", "TCP"},
        {"transport=TLS", true, "transport=TLS", "TLS"},
        {"transport=TCP", true, "transport=TCP", "TCP"},
        {"maddr=10.0.0.1;transport=UDP", true, "maddr=10.0.0.1;transport=TCP", "TCP"},
        {"transport=UDP", false, "transport=UDP", "UDP"},
        {"", false, "", nullptr},
    };
    SipUri target;
    target.user = "bob";
    target.host = "pbx.example";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.proxyParams) + (c.useTcp ? " useTcp" : ""));
        SipUri line;
        line.host = "10.0.0.1";
        line.port = 5060;
        line.params = c.proxyParams;
        const SipUri proxy = subscription::Proxy(line, c.useTcp);
        EXPECT_EQ(proxy.params, c.expected);
        // The target has no parameters of its own, so any transport in the request URI comes from
        // the proxy.
        const SipUri request = subscription::RequestUri(target, &proxy);
        const std::string expected = "sip:bob@pbx.example"
            + (c.requestTransport ? ";transport=" + std::string(c.requestTransport) : std::string());
        EXPECT_EQ(request.ToString(), expected);
    }
    EXPECT_EQ(subscription::RequestUri(target, nullptr).ToString(), "sip:bob@pbx.example") << "no proxy";
}

TEST(SubscriptionRoute, RefusalsThatSayLaterAreRetriedAfterTheOfferedTime)
{
    struct Case {
        int status;
        bool retryAfter;
        bool retried;
    };
    // 408 is retried even without Retry-After; 480 and 503 are retried only with it; 404, 489, 413
    // and 403 are never retried.
    const std::vector<Case> cases = {
        {408, false, true}, {408, true, true}, {480, true, true}, {486, true, true}, {500, true, true},
        {503, true, true}, {600, true, true}, {603, true, true}, {480, false, false}, {503, false, false},
        {404, true, false}, {489, true, false}, {413, true, false}, {403, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.retryAfter ? " with Retry-After" : ""));
        EXPECT_EQ(ClientPresenceImpl::IsRetried(c.status, c.retryAfter), c.retried);
    }
    // Zero stands for no Retry-After, which falls back to 60 s; an offered value is used
    // unchanged.
    EXPECT_EQ(ClientPresenceImpl::RetrySeconds(0), 60) << "none offered";
    EXPECT_EQ(ClientPresenceImpl::RetrySeconds(2), 2);
}
