/*
 * Tests a line's configuration and the SIP helpers behind it. It checks the LineParams defaults
 * and how SetParams fills the line's user profile with the From, the digest credential and an
 * outbound proxy with its transport. Further tests cover refusing a proxy that does not parse,
 * escaping the display name, recognising the line's own Contact in a registrar answer, the rport
 * check, and dialog-set profiles that fall back to the line's. It also covers SipUri parsing, the
 * master profile's announced capabilities and the registration retry back-off. Only the
 * proxy-refusal test starts an engine, because it posts Register to the running stack.
 */
#include "SipTestEngine.h"

#include "engine/sip/ClientRegs.h"
#include "engine/sip/LineImpl.h"
#include "engine/sip/MasterProfile.h"
#include "engine/sip/SipUri.h"
#include "engine/sip/Stack.h"
#include "support/LocalPorts.h"

#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace {

using MTObjects::THolder;

// Records a test failure when the text does not parse, and still returns whatever SipUri::Parse
// left in u.
SipUri uri(const std::string& text)
{
    SipUri u;
    EXPECT_TRUE(SipUri::Parse(text, u)) << text;
    return u;
}

// The line gets empty listener holders; these tests read only its profile and return values.
THolder<LineImpl> newLine()
{
    return THolder<LineImpl>(new LineImpl(THolder<ILineListener>(), THolder<ICallListener>()));
}

TEST(LineParams, DefaultsAreTheAccountDefaults)
{
    LineParams p;
    EXPECT_EQ(p.userAgent, "Test Phone");
    EXPECT_EQ(p.registrationTime, 3600);
    EXPECT_EQ(p.registrationRetryTime, 1800);
    EXPECT_EQ(p.telephoneEventPayload, 101);
    EXPECT_EQ(p.transport, 0);
    EXPECT_EQ(p.ptime, 20);
    EXPECT_EQ(p.dtmfModes, 4u);
    EXPECT_EQ(p.srtpMode, 10u);
    EXPECT_TRUE(p.rportEnabled);
    EXPECT_TRUE(p.skipPublicAddressCheck);
    EXPECT_FALSE(p.levelMetering);
    EXPECT_FALSE(p.earlyMedia);
    EXPECT_EQ(p.inbandDtmfDetection, 1);
    // Every text field and both the codec and SRTP suite lists start empty.
    EXPECT_TRUE(p.displayName.empty() && p.user.empty() && p.authId.empty() && p.authPassword.empty()
        && p.domain.empty() && p.proxy.empty() && p.stunServer.empty() && p.codecs.empty() && p.srtpSuites.empty());
}

TEST(Line, SetParamsConfiguresTheUserProfile)
{
    struct Case {
        const char* name;
        std::string proxy;
        int transport;
        std::string expectedProxy; // empty: none
    };
    // An unknown transport number such as 5 falls back to UDP, an IPv6 host keeps its brackets,
    // and an empty proxy leaves the profile with no outbound proxy.
    const std::vector<Case> cases = {
        {"UDP", "pbx.example:5070", 0, "sip:pbx.example:5070;transport=UDP"},
        {"TCP", "pbx.example", 1, "sip:pbx.example;transport=TCP"},
        {"TLS", "192.0.2.5:5061", 2, "sip:192.0.2.5:5061;transport=TLS"},
        {"unknown transport is UDP", "192.0.2.5", 5, "sip:192.0.2.5;transport=UDP"},
        {"IPv6 with port", "[2001:db8::5]:5062", 1, "sip:[2001:db8::5]:5062;transport=TCP"},
        {"IPv6 without port", "[2001:db8::5]", 0, "sip:[2001:db8::5];transport=UDP"},
        {"no proxy", "", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = newLine();
        LineParams p;
        p.displayName = "Front \"Desk\"";
        p.user = "100";
        p.authId = "auth100";
        p.authPassword = "pw";
        p.domain = "pbx.example";
        p.userAgent = "Velmar";
        p.proxy = c.proxy;
        p.transport = c.transport;
        p.registrationTime = 600;
        p.registrationRetryTime = 30;
        p.rportEnabled = false;
        line->SetParams(p);
        auto profile = line->GetUserProfile();
        // The quotes in the display name are escaped with backslashes inside the quoted name.
        EXPECT_EQ(profile->DefaultFrom().ToString(), "\"Front \\\"Desk\\\"\" <sip:100@pbx.example>");
        auto credential = profile->DigestCredential();
        ASSERT_TRUE(credential);
        // The realm is the same in every case and is not taken from the domain pbx.example.
        EXPECT_EQ(credential->realm, "VelmarPhone");
        EXPECT_EQ(credential->user, "auth100");
        EXPECT_EQ(credential->password, "pw");
        EXPECT_EQ(profile->UserAgent(), "Velmar");
        EXPECT_FALSE(profile->RportEnabled());
        EXPECT_EQ(profile->DefaultRegistrationTime(), 600);
        // The subscription time follows the registration time, so both are 600 here.
        EXPECT_EQ(profile->DefaultSubscriptionTime(), 600);
        EXPECT_EQ(profile->DefaultRegistrationRetryTime(), 30);
        auto proxy = profile->OutboundProxy();
        EXPECT_EQ(proxy ? proxy->ToString() : "", c.expectedProxy);
        LineParams back;
        line->GetParams(&back);
        EXPECT_EQ(back.authPassword, "pw");
    }
}

// A proxy that does not read leaves the line without one, and the line neither registers nor calls nor
// takes calls, rather than reach some other host.
TEST(Line, AProxyIsReadOnceAndOneThatDoesNotReadIsRefused)
{
    struct Case {
        std::string proxy;
        std::string expected; // empty: refused
    };
    // A port must be digits only, with no space, in 1 to 65535. A bracketed IPv6 host must be
    // closed and non-empty, with nothing but :port after it, and a missing host is refused.
    const std::vector<Case> cases = {
        {"pbx.example:1", "sip:pbx.example:1;transport=UDP"},
        {"pbx.example:65535", "sip:pbx.example:65535;transport=UDP"},
        {"[2001:db8::5]:5060", "sip:[2001:db8::5]:5060;transport=UDP"},
        {"pbx.example:0", ""},
        {"pbx.example:65536", ""},
        {"pbx.example:99999999999", ""},
        {"pbx.example:-5", ""},
        {"pbx.example:50x", ""},
        {"pbx.example:", ""},
        {"pbx.example: 5060", ""},
        {":5060", ""},
        {"[2001:db8::5]x", ""},
        {"[2001:db8::5", ""},
        {"[]:5060", ""},
    };
    // An engine is needed only because the refused cases post Register to CurrentStack.
    siptest::EngineRun engine(testsupport::FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        auto line = newLine();
        LineParams p;
        p.user = "100";
        p.domain = "pbx.example";
        p.proxy = c.proxy;
        line->SetParams(p);
        auto proxy = line->GetUserProfile()->OutboundProxy();
        EXPECT_EQ(proxy ? proxy->ToString() : "", c.expected);
        if (c.expected.empty()) {
            std::promise<bool> registered;
            // Register runs on the stack's thread through Post, and the test blocks on the promise
            // for its result.
            CurrentStack()->Post(std::function<void()>([&] { registered.set_value(line->Register()); }));
            EXPECT_FALSE(registered.get_future().get());
            THolder<ICall> call;
            line->MakeCallTo(&call, "200", {});
            EXPECT_FALSE(call);
            // Even the loopback PBX address is refused, so with a refused proxy the line takes
            // calls from nobody, unlike an empty proxy, which accepts anyone.
            const sockaddr_in pbx {AF_INET, htons(5060), {htonl(INADDR_LOOPBACK)}, {}};
            EXPECT_FALSE(line->GetInviteSource().Accepts(reinterpret_cast<const sockaddr*>(&pbx)));
        }
    }
}

TEST(Line, DisplayNameStaysInsideTheFromHeader)
{
    struct Case {
        const char* displayName;
        const char* from;
    };
    // Quotes and backslashes are escaped, and CR and LF each become a space so the name cannot
    // start a new header line. "Desk\r\nVia: evil" becomes "Desk  Via: evil". An empty name drops
    // the quoted part.
    const std::vector<Case> cases = {
        {"", "<sip:100@pbx.example>"},
        {"Front \"Desk\" \\", "\"Front \\\"Desk\\\" \\\\\" <sip:100@pbx.example>"},
        {"Desk\r\nVia: evil", "\"Desk  Via: evil\" <sip:100@pbx.example>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayName);
        auto line = newLine();
        LineParams p;
        p.displayName = c.displayName;
        p.user = "100";
        p.domain = "pbx.example";
        line->SetParams(p);
        EXPECT_EQ(line->GetUserProfile()->DefaultFrom().ToString(), c.from);
    }
}

TEST(Line, RecognisesItsOwnContactInTheRegistrarsAnswer)
{
    struct Case {
        const char* name;
        std::string registered; // what the REGISTER carried; "" host: left to the transport
        std::string answered;
        bool own;
    };
    // For a contact whose host was left to the transport, only the user and the rinstance decide,
    // and the registrar's rewritten host and port are adopted. For a named contact, the host, port
    // and user decide and the rinstance is ignored.
    const std::vector<Case> cases = {
        {"transport's contact, same rinstance, registrar rewrote host and port",
            "sip:100@;rinstance=abc", "sip:100@203.0.113.9:40000;rinstance=abc", true},
        {"transport's contact, other rinstance", "sip:100@;rinstance=abc", "sip:100@203.0.113.9:40000;rinstance=xyz",
            false},
        {"transport's contact, other user", "sip:100@;rinstance=abc", "sip:200@203.0.113.9:40000;rinstance=abc", false},
        {"named contact, same host port and user", "sip:100@192.0.2.1:5060;rinstance=abc",
            "sip:100@192.0.2.1:5060;rinstance=zzz", true},
        {"named contact, rewritten host though rinstance matches", "sip:100@192.0.2.1:5060;rinstance=abc",
            "sip:100@203.0.113.9:40000;rinstance=abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = newLine();
        SipUri registered;
        // A contact with no host cannot be given to SipUri::Parse as text, so it is built by hand.
        // The user is 100 and the params are the text after the first ';'; for
        // "sip:100@;rinstance=abc" that is "rinstance=abc".
        if (c.registered.find("@;") != std::string::npos) {
            registered.user = "100";
            registered.params = c.registered.substr(c.registered.find(';') + 1);
        } else {
            registered = uri(c.registered);
        }
        line->SetRegisteredContact(registered);
        const SipUri answered = uri(c.answered);
        // Recognising its own contact sets the profile's override to the answer's host and port,
        // while a foreign contact leaves no override.
        EXPECT_EQ(line->AdoptOwnContact(answered), c.own);
        auto override = line->GetUserProfile()->OverrideHostAndPort();
        EXPECT_EQ(static_cast<bool>(override), c.own);
        if (override) {
            EXPECT_EQ(override->host, answered.host);
            EXPECT_EQ(override->port, answered.port);
        }
    }
}

TEST(Line, CheckRportCorrectsThePortOnlyWhenRportIsOn)
{
    struct Case {
        const char* name;
        bool rportOn;
        int rport;
        bool ok;
    };
    // With rport on and a reported port other than the contact's 5060, CheckRport returns false
    // and overrides the port with the reported one. With rport off it returns true and sets
    // nothing.
    const std::vector<Case> cases = {
        {"same port", true, 5060, true},
        {"other port", true, 40000, false},
        {"rport off", false, 40000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = newLine();
        LineParams p;
        p.rportEnabled = c.rportOn;
        line->SetParams(p);
        EXPECT_EQ(line->CheckRport(c.rport, uri("sip:100@192.0.2.1:5060")), c.ok);
        auto override = line->GetUserProfile()->OverrideHostAndPort();
        EXPECT_EQ(static_cast<bool>(override), !c.ok);
        if (override) {
            EXPECT_EQ(override->port, c.rport);
        }
    }
}

TEST(Line, DialogSetProfileFallsBackToTheLinesProfile)
{
    auto line = newLine();
    LineParams p;
    p.user = "100";
    p.domain = "pbx.example";
    p.userAgent = "Velmar";
    p.authId = "a";
    p.authPassword = "b";
    line->SetParams(p);
    // The dialog set's profile reads fields it does not set from the line's profile, even ones set
    // on the line later. Setting a field on it does not change the line's.
    auto own = line->CreateUserProfile();
    EXPECT_EQ(own->UserAgent(), "Velmar");
    EXPECT_EQ(own->DefaultFrom().uri.ToString(), "sip:100@pbx.example");
    line->GetUserProfile()->SetOverrideHostAndPort(uri("sip:100@192.0.2.1:7000"));
    ASSERT_TRUE(own->OverrideHostAndPort()) << "settings the dialog set does not set come from the line";
    EXPECT_EQ(own->OverrideHostAndPort()->port, 7000);
    own->SetUserAgent("Other");
    EXPECT_EQ(line->GetUserProfile()->UserAgent(), "Velmar");
}

TEST(SipUri, ParsesAndKeepsParameters)
{
    // The display name and angle brackets are dropped, and ToString gives the bare URI with its
    // parameters in their original order.
    SipUri u = uri("\"Bob\" <sip:bob@192.0.2.1:5070;transport=tcp;rinstance=1f>");
    EXPECT_EQ(u.user, "bob");
    EXPECT_EQ(u.host, "192.0.2.1");
    EXPECT_EQ(u.port, 5070);
    EXPECT_EQ(u.Param("transport"), "tcp");
    // Parameter names match ignoring case, and HasParam needs the whole name, not a prefix.
    EXPECT_EQ(u.Param("RINSTANCE"), "1f");
    EXPECT_TRUE(u.HasParam("rinstance"));
    EXPECT_FALSE(u.HasParam("rin"));
    EXPECT_EQ(u.ToString(), "sip:bob@192.0.2.1:5070;transport=tcp;rinstance=1f");
    // SetParam replaces an existing parameter in place under the new spelling of its name. An
    // empty value appends a bare flag such as lr.
    u.SetParam("Transport", "TLS");
    u.SetParam("lr", "");
    EXPECT_EQ(u.ToString(), "sip:bob@192.0.2.1:5070;Transport=TLS;rinstance=1f;lr");
    SipUri bad;
    // Only sip: URIs parse, and an unclosed angle bracket is refused.
    EXPECT_FALSE(SipUri::Parse("mailto:bob@example.com", bad));
    EXPECT_FALSE(SipUri::Parse("<sip:unterminated", bad));
}

TEST(MasterProfile, AnnouncesTheEnginesMethodsTypesAndOptions)
{
    auto p = MasterProfile::Default();
    EXPECT_EQ(p.AllowHeader(), "INVITE, ACK, CANCEL, OPTIONS, BYE, REGISTER, SUBSCRIBE, NOTIFY, REFER, INFO");
    EXPECT_EQ(p.SupportedHeader(), "replaces");
    EXPECT_EQ(p.AllowEventsHeader(), "presence, message-summary, tunnel-info");
    EXPECT_TRUE(p.RinstanceEnabled());
    struct Case {
        const char* method;
        const char* type;
        bool supported;
    };
    // The type match ignores case, INFO takes only its two listed types, and MESSAGE is supported
    // with no type at all.
    const Case cases[] = {
        {"NOTIFY", "text/plain", true},
        {"NOTIFY", "message/sipfrag", true},
        {"NOTIFY", "Application/Simple-Message-Summary", true},
        {"NOTIFY", "application/pidf+xml", true},
        {"INFO", "application/dtmf-relay", true},
        {"INFO", "application/component-call-info", true},
        {"SUBSCRIBE", "application/simple-message-summary", true},
        {"INFO", "text/plain", false},
        {"MESSAGE", "text/plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.type);
        EXPECT_EQ(p.IsMimeTypeSupported(c.method, c.type), c.supported);
    }
    EXPECT_FALSE(p.IsMethodSupported("MESSAGE"));
}

TEST(Registration, UnavailableRetriesDoubleUpToTheRetryTime)
{
    struct Case {
        int failuresBefore;
        int retryTime;
        unsigned delayMs;
    };
    // No failures give no delay, and each further failure doubles the delay from 1 s, capped at
    // the retry time in seconds. 11 failures give 2^10 s = 1024000 ms, while 12 would give 2048 s
    // but stop at 1800 s. A retry time of 2 caps 4 s at 2 s, and a retry time of 0 still leaves 1
    // s.
    const Case cases[] = {
        {0, 1800, 0}, {1, 1800, 1000}, {2, 1800, 2000}, {3, 1800, 4000}, {11, 1800, 1024000},
        {12, 1800, 1800000}, {200, 1800, 1800000}, {3, 2, 2000}, {1, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.failuresBefore) + " failures, retry time " + std::to_string(c.retryTime));
        EXPECT_EQ(ClientRegs::UnavailableRetryDelayMs(c.failuresBefore, c.retryTime), c.delayMs);
    }
}

} // namespace
