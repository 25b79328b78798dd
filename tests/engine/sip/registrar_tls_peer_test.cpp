// A line registered over TLS with a registrar that turns hostile: a connection left with a message it
// cannot finish is closed within the incomplete-message limit and the line registers again over a new one;
// a certificate refused for any reason is logged with that reason, once until a handshake works again.

#include "SipTestEngine.h"

#include "support/LocalPorts.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"
#include "support/TlsRegistrar.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

using MTObjects::THolder;
using siptest::EngineRun;
using siptest::LineEvent;
using siptest::RecordingLineListener;
using testsupport::FreeLocalPort;
using testsupport::TestCertificateAuthority;
using testsupport::TlsRegistrar;
using vt_test::TempFolder;
using std::chrono::seconds;

// A gateway certificates folder that trusts one test authority.
struct TrustedAuthority {
    TempFolder folder;
    TestCertificateAuthority authority {folder.path(), "trusted-ca"};
    std::string certificates = folder.file("Certificates");

    bool Ready()
    {
        if (!authority.Ok() || mkdir(certificates.c_str(), 0700) != 0)
            return false;
        vt_test::writeFileBytes(certificates + "/root_cert_test.pem", vt_test::readFileBytes(authority.CertFile()));
        return true;
    }
};

LineParams tlsAccount(int registrarPort)
{
    LineParams params = siptest::TestAccount(registrarPort, kSipTransportTls);
    params.registrationTime = 600; // no refresh during the test: only a closed connection registers again
    params.registrationRetryTime = 1;
    return params;
}

struct StuckMessage {
    const char* name;
    std::string bytes;
};

class RegistrarTlsStuckFlow : public ::testing::TestWithParam<StuckMessage> {};

// The registrar sends something on the registered connection that leaves a message unfinished or unreadable,
// then an OPTIONS that the line cannot read behind it: the line closes that connection and registers again
// over a new one within 10 s.
TEST_P(RegistrarTlsStuckFlow, TheLineRegistersAgainOverANewConnectionWithinTenSeconds)
{
    TrustedAuthority trust;
    ASSERT_TRUE(trust.Ready());
    const auto server = trust.authority.Issue("pbx", "pbx", "IP:127.0.0.1");
    ASSERT_TRUE(server.ok);
    TlsRegistrar registrar(server.cert, server.key);
    ASSERT_TRUE(registrar.Ok());
    EngineRun engine(FreeLocalPort(1), true, trust.certificates);
    ASSERT_TRUE(engine.Started());
    THolder<RecordingLineListener> listener(new RecordingLineListener());
    THolder<ILine> line = siptest::MakeLine(listener);
    line->SetParams(tlsAccount(registrar.Port()));
    line->Register();
    ASSERT_EQ(registrar.WaitForRegisters(1, seconds(30)).size(), 1u) << registrar.Log();
    ASSERT_TRUE(testsupport::waitUntil([&] { return line->IsRegistered(); }, seconds(10)));

    const auto sent = std::chrono::steady_clock::now();
    registrar.SendOnLastConnection(GetParam().bytes);
    registrar.SendOnLastConnection("OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:"
        + std::to_string(registrar.Port()) + ";branch=z9hG4bK-stuck\r\nMax-Forwards: 70\r\n"
        "From: <sip:pbx@127.0.0.1>;tag=stuck\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: stuck-options\r\n"
        "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    const auto registers = registrar.WaitForRegisters(2, seconds(30));
    ASSERT_EQ(registers.size(), 2u) << registrar.Log();
    EXPECT_LT(registers[1].when - sent, seconds(10)) << registrar.Log();
    EXPECT_NE(registers[1].connection, registers[0].connection) << registrar.Log();
    EXPECT_FALSE(registers[1].unregister);
    EXPECT_TRUE(testsupport::waitUntil([&] { return line->IsRegistered(); }, seconds(5)));
    line->Unregister();
    const auto all = registrar.WaitForRegisters(3, seconds(10));
    ASSERT_EQ(all.size(), 3u) << registrar.Log();
    EXPECT_TRUE(all[2].unregister);
    EXPECT_EQ(all[2].connection, registers[1].connection) << "the new connection carries the line on";
}

INSTANTIATE_TEST_SUITE_P(Messages, RegistrarTlsStuckFlow,
    ::testing::Values(
        // Announces far more body than ever comes.
        StuckMessage {"HugeContentLength",
            "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1;branch=z9hG4bK-huge\r\n"
            "From: <sip:pbx@127.0.0.1>;tag=huge\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: huge\r\n"
            "CSeq: 1 OPTIONS\r\nContent-Length: 999999\r\n\r\nshort"},
        // NUL bytes inside a header.
        StuckMessage {"NulBytesInHeaders",
            "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1;branch=z9hG4bK-nul\r\n"
            "From: <sip:pbx@127.0.0.1>;tag=" + std::string(3, '\0') + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: n"
                + std::string(1, '\0') + "l\r\n"},
        // Bytes that are no message at all.
        StuckMessage {"RandomBytes", "\xb7\xe2q%\xf1Z\xa9\xc3~8\n\xd4!k\xfe\xb0m\x9a\xef\xd2\n\x81\x93:\xc4\r\n\r\n"}),
    [](const ::testing::TestParamInfo<StuckMessage>& message) { return std::string(message.param.name); });

// Each way a registrar's certificate is refused, one registrar and one line each, side by side: no line
// registers, and the log names each refusal's reason once, though each line has tried again since.
TEST(RegistrarTlsCertificate, EachRefusalIsLoggedWithItsReasonOncePerFailurePeriod)
{
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"wrong name", "IP address mismatch"},
        {"expired", "certificate has expired"},
        {"not yet valid", "certificate is not yet valid"},
        {"from an untrusted authority", "unable to get local issuer certificate"},
        {"self-signed", "self-signed certificate"},
    };
    TrustedAuthority trust;
    ASSERT_TRUE(trust.Ready());
    TestCertificateAuthority untrusted(trust.folder.path(), "untrusted-ca");
    TestCertificateAuthority selfSigned(trust.folder.path(), "pbx-self");
    ASSERT_TRUE(untrusted.Ok() && selfSigned.Ok());
    std::vector<std::unique_ptr<TlsRegistrar>> registrars;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string which = c.name;
        TestCertificateAuthority::Issued server;
        if (which == "self-signed") {
            server = {true, selfSigned.CertFile(), trust.folder.file("pbx-self.key")};
        } else {
            const auto& issuer = which == "from an untrusted authority" ? untrusted : trust.authority;
            server = issuer.Issue("pbx" + std::to_string(registrars.size()), "pbx",
                which == "wrong name" ? "IP:127.0.0.2" : "IP:127.0.0.1");
            ASSERT_TRUE(server.ok);
            if (which == "expired") {
                ASSERT_TRUE(trust.authority.Redate(server, -2 * 86400, -86400));
            } else if (which == "not yet valid") {
                ASSERT_TRUE(trust.authority.Redate(server, 86400, 2 * 86400));
            }
        }
        registrars.push_back(std::make_unique<TlsRegistrar>(server.cert, server.key));
        ASSERT_TRUE(registrars.back()->Ok());
    }

    vt_test::LogCapture log;
    EngineRun engine(FreeLocalPort(1), true, trust.certificates);
    ASSERT_TRUE(engine.Started());
    std::vector<THolder<ILine>> lines;
    for (const auto& registrar : registrars) {
        THolder<RecordingLineListener> listener(new RecordingLineListener());
        lines.push_back(siptest::MakeLine(listener));
        lines.back()->SetParams(tlsAccount(registrar->Port()));
        lines.back()->Register();
    }
    // A refused handshake fails its REGISTER only when the transaction times out; the line then tries again.
    const auto refusedTwice = [&] {
        for (const auto& registrar : registrars)
            if (registrar->FailedHandshakes() < 2)
                return false;
        return true;
    };
    EXPECT_TRUE(testsupport::waitUntil(refusedTwice, seconds(90))) << log.text();
    for (std::size_t i = 0; i < registrars.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_FALSE(lines[i]->IsRegistered());
        EXPECT_EQ(registrars[i]->WaitForRegisters(1, seconds(0)).size(), 0u) << "nothing reaches a refused registrar";
        std::vector<std::string> reports;
        for (const std::string& message : log.messages("Error"))
            if (message.find("TLS connection to PBX at 127.0.0.1:" + std::to_string(registrars[i]->Port())) == 0)
                reports.push_back(message);
        ASSERT_EQ(reports.size(), 1u) << log.text();
        EXPECT_NE(reports[0].find(std::string(": ") + cases[i].reason), std::string::npos) << reports[0];
    }
    for (const THolder<ILine>& line : lines)
        line->Unregister();
}

} // namespace
