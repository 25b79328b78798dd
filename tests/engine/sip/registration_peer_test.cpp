/*
 * Drives SIP engine lines against real registrars, a Kamailio registrar and sipp scenarios, over
 * UDP, TCP and TLS, and checks both the events each line reports and the requests the registrar
 * logs. Each test starts a registrar, starts an EngineRun on a free local port, makes a line with
 * a RecordingLineListener, sets account params, calls Register, then waits for a number of events
 * and compares their short descriptions, such as "R", "C0" or "F401". TlsSetup builds a trusted
 * certificates folder and a TLS registrar, TakenPort holds a port open, and UdpLine bundles an
 * engine with one UDP line.
 */
#include "SipTestEngine.h"

#include "engine/sip/Stack.h"

#include "support/KamailioRegistrar.h"
#include "support/LocalPorts.h"
#include "support/SippPeer.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using MTObjects::THolder;
using siptest::Describe;
using siptest::EngineRun;
using siptest::LineEvent;
using siptest::RecordingLineListener;
using testsupport::FreeLocalPort;
using testsupport::KamailioRegistrar;
using testsupport::SippPeer;
using vt_test::TempFolder;

using Strings = std::vector<std::string>;

// The password defaults to the one the registrar accepts; transport takes the numbers the cases
// below use: 0 for UDP, 1 for TCP and 2 for TLS.
LineParams accountFor(int registrarPort, int transport, const std::string& password = "secret")
{
    return siptest::TestAccount(registrarPort, transport, password);
}

// A gateway certificates folder that trusts `trusted`, and a TLS registrar whose certificate (naming
// 127.0.0.1) comes from `issuer`.
struct TlsSetup {
    // Declared first so it is built first: the two authorities and the certificates path below all
    // derive from its path.
    TempFolder folder;
    testsupport::TestCertificateAuthority trusted {folder.path(), "trusted-ca"};
    testsupport::TestCertificateAuthority other {folder.path(), "other-ca"};
    std::string certificates = folder.file("Certificates");
    std::unique_ptr<KamailioRegistrar> registrar;

    // Returns false at the first failure, leaving registrar null when that failure comes before it
    // is made. mkdir fails if the folder already exists, so Start works once per TlsSetup. Only
    // the trusted authority's root goes into the folder, so a server issued by `other` is refused.
    bool Start(bool serverFromTrustedCa)
    {
        if (!trusted.Ok() || !other.Ok() || mkdir(certificates.c_str(), 0700) != 0)
            return false;
        vt_test::writeFileBytes(certificates + "/root_cert_test.pem", vt_test::readFileBytes(trusted.CertFile()));
        auto server = (serverFromTrustedCa ? trusted : other).Issue("pbx", "pbx", "IP:127.0.0.1");
        if (!server.ok)
            return false;
        KamailioRegistrar::Options options;
        options.tlsCertificate = server.cert;
        options.tlsKey = server.key;
        registrar = std::make_unique<KamailioRegistrar>(options);
        return registrar->Ok();
    }
};

// Counts lines that contain the needle, each line at most once: {"REGISTER a", "x", "REGISTER b"}
// with "REGISTER" gives 2.
size_t count(const Strings& lines, const std::string& needle)
{
    size_t n = 0;
    for (const auto& l : lines)
        n += l.find(needle) != std::string::npos;
    return n;
}

TEST(RegistrationPeer, RegistersWithKamailioOverUdpTcpAndTlsAndUnregistersWithExpiresZero)
{
    TlsSetup tls;
    ASSERT_TRUE(tls.Start(true)) << (tls.registrar ? tls.registrar->Log() : "");
    KamailioRegistrar& registrar = *tls.registrar;
    const std::string& certificates = tls.certificates;

    struct Case {
        const char* name;
        int transport;
        const char* via;
    };
    // Each case's via string is matched against the un-REGISTER so that only that transport's
    // request is counted.
    const Case cases[] = {{"UDP", 0, "SIP/2.0/UDP"}, {"TCP", 1, "SIP/2.0/TCP"}, {"TLS", 2, "SIP/2.0/TLS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine per transport, so each case starts unregistered. All cases share the one
        // certificates folder and one registrar.
        EngineRun engine(FreeLocalPort(1), true, certificates);
        ASSERT_TRUE(engine.Started());
        THolder<RecordingLineListener> listener(new RecordingLineListener());
        THolder<ILine> line = siptest::MakeLine(listener);
        ASSERT_TRUE(line);
        // Only TLS goes to the registrar's separate TLS port; UDP and TCP share Port().
        const int port = c.transport == 2 ? registrar.TlsPort() : registrar.Port();
        line->SetParams(accountFor(port, c.transport));
        EXPECT_TRUE(line->Register()) << "posted from the test's thread";

        // Waits for two events and expects a registration then C0; each event must have been
        // delivered on the dialog thread.
        auto events = listener->WaitFor(2);
        EXPECT_EQ(Describe(events), (Strings {"R", "C0"})) << registrar.Log();
        EXPECT_TRUE(line->IsRegistered());
        for (const auto& e : events)
            EXPECT_TRUE(e.onDialogThread);

        line->Unregister();
        events = listener->WaitFor(3);
        EXPECT_EQ(Describe(events), (Strings {"R", "C0", "F0"}));
        EXPECT_FALSE(line->IsRegistered());
        // The un-REGISTER reaches the registrar before the engine stops.
        auto unregisters = [&] {
            // The registrar lives across all three cases, so this count includes earlier cases'
            // requests unless they are filtered by via.
            size_t zero = 0;
            for (const auto& r : registrar.Requests())
                zero += r.find("REGISTER expires=0") != std::string::npos && r.find(c.via) != std::string::npos;
            return zero;
        };
        // Polls every 50 ms for up to 20 s; the result is ignored here, and the next line checks
        // that exactly one un-REGISTER arrived.
        testsupport::waitUntil([&] { return unregisters() > 0; }, std::chrono::seconds(20),
                               std::chrono::milliseconds(50));
        EXPECT_EQ(unregisters(), 1u) << registrar.Log();
        line = THolder<ILine>();
    }
}

// The rinstance of the contact in a request line of the registrar's log; empty when it has none.
std::string rinstanceOf(const std::string& request)
{
    // Takes the value up to the next ';' or '>'. When neither follows, find_first_of gives npos
    // and substr clamps to the end. For "...;rinstance=ab12;transport=udp" it returns "ab12".
    const std::string key = "rinstance=";
    const auto at = request.find(key);
    if (at == std::string::npos)
        return {};
    const auto begin = at + key.size();
    return request.substr(begin, request.find_first_of(";>", begin) - begin);
}

// Two lines of one user on one stack (a line made anew while the one before still registers) share their
// line ID, user@host:port: each un-REGISTER ends the binding of its own line, never the other's, whichever
// registered first.
TEST(RegistrationPeer, TwoLinesOfOneUserEachUnregisterTheirOwnBinding)
{
    // Default options, so no TLS; both lines use UDP.
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    THolder<RecordingLineListener> firstEvents(new RecordingLineListener());
    THolder<RecordingLineListener> secondEvents(new RecordingLineListener());
    THolder<ILine> first = siptest::MakeLine(firstEvents);
    THolder<ILine> second = siptest::MakeLine(secondEvents);
    ASSERT_TRUE(first && second);

    // Each line's contact, as the last REGISTER so far shows it once the line is registered.
    auto registerLine = [&](const THolder<ILine>& line, RecordingLineListener& events) {
        line->SetParams(accountFor(registrar.Port(), 0));
        line->Register();
        events.WaitFor(1);
        EXPECT_TRUE(line->IsRegistered()) << registrar.Log();
        const auto requests = registrar.Requests();
        return requests.empty() ? std::string() : rinstanceOf(requests.back());
    };
    const std::string firstContact = registerLine(first, *firstEvents);
    const std::string secondContact = registerLine(second, *secondEvents);
    ASSERT_FALSE(firstContact.empty());
    ASSERT_FALSE(secondContact.empty());
    // The two lines share a line ID, so only a distinct rinstance can tell their bindings apart.
    ASSERT_NE(firstContact, secondContact);

    // The contact of each un-REGISTER that reached the registrar, in order.
    auto unregistered = [&] {
        std::vector<std::string> contacts;
        for (const auto& r : registrar.Requests())
            if (r.find("REGISTER expires=0") != std::string::npos)
                contacts.push_back(rinstanceOf(r));
        return contacts;
    };
    // `before` is the number of un-REGISTERs already seen; the wait ends once a new one arrives or
    // 20 s pass.
    auto unregister = [&](const THolder<ILine>& line, std::size_t before) {
        line->Unregister();
        testsupport::waitUntil([&] { return unregistered().size() > before; }, std::chrono::seconds(20),
                               std::chrono::milliseconds(50));
    };
    // The line registered last goes first.
    unregister(second, 0);
    EXPECT_EQ(unregistered(), (Strings {secondContact})) << registrar.Log();
    EXPECT_FALSE(second->IsRegistered());
    EXPECT_TRUE(first->IsRegistered());
    unregister(first, 1);
    EXPECT_EQ(unregistered(), (Strings {secondContact, firstContact})) << registrar.Log();
    EXPECT_FALSE(first->IsRegistered());
}

// Occupies UDP and TCP on 127.0.0.1:port, as another process would.
struct TakenPort {
    // Binds a UDP socket and a listening TCP socket on loopback. `taken` turns false if any
    // socket, bind or listen fails. A failed socket's -1 is still kept in fds and is skipped on
    // close. SOCK_CLOEXEC keeps the sockets from being inherited across exec.
    explicit TakenPort(int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
            int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
            // listen applies only to the stream socket; a datagram socket is bound and nothing
            // more.
            taken = taken && fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                && (type == SOCK_DGRAM || listen(fd, 1) == 0);
            fds.push_back(fd);
        }
    }
    ~TakenPort()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    bool taken = true;
    std::vector<int> fds;
};

// The system's choice of a SIP port can be taken by another process before the stack binds it: the stack
// then chooses again instead of running without SIP.
TEST(RegistrationPeer, AnEngineWhoseFirstChosenPortIsTakenBeforeItBindsStartsAndRegisters)
{
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    std::vector<int> chosen;
    std::unique_ptr<TakenPort> taken;
    // Called with each port the stack chooses. The first port is occupied at once, so the stack's
    // bind on it fails and it must choose again. Later calls only record the port.
    Stack::SetChosenPortHook([&](int port) {
        chosen.push_back(port);
        if (!taken)
            taken = std::make_unique<TakenPort>(port);
    });
    // Port 0 leaves the choice to the stack, which is what triggers the hook.
    EngineRun engine(0);
    // Cleared as soon as the engine has started, so the capture of locals cannot outlive this test
    // or affect later engines.
    Stack::SetChosenPortHook({});
    ASSERT_TRUE(engine.Started());
    ASSERT_TRUE(taken && taken->taken);
    // Exactly two choices: the taken port and the one the stack then bound.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_NE(chosen[1], chosen[0]);
    EXPECT_EQ(CurrentStack()->SipPort(), chosen[1]);

    THolder<RecordingLineListener> listener(new RecordingLineListener());
    THolder<ILine> line = siptest::MakeLine(listener);
    ASSERT_TRUE(line);
    line->SetParams(accountFor(registrar.Port(), 0));
    line->Register();
    EXPECT_EQ(Describe(listener->WaitFor(2)), (Strings {"R", "C0"})) << registrar.Log();
    line->Unregister();
    listener->WaitFor(3);
}

TEST(RegistrationPeer, WrongPasswordIsReportedAsAFailureOnce)
{
    // Registers with a password the registrar refuses.
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    THolder<RecordingLineListener> listener(new RecordingLineListener());
    THolder<ILine> line = siptest::MakeLine(listener);
    line->SetParams(accountFor(registrar.Port(), 0, "not-the-password"));
    line->Register();
    auto events = listener->WaitFor(1);
    EXPECT_EQ(Describe(events), (Strings {"F401"})) << registrar.Log();
    // No second answer with the same wrong credential: one challenge answered, then it stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Two REGISTERs: the first request and the single answer to the challenge, after which the
    // line stops.
    EXPECT_EQ(count(registrar.Requests(), "REGISTER"), 2u) << registrar.Log();
    EXPECT_EQ(Describe(listener->Events()), (Strings {"F401"}));
    EXPECT_FALSE(line->IsRegistered());
}

TEST(RegistrationPeer, CertificateFromAnotherCaIsRefused)
{
    TlsSetup tls;
    ASSERT_TRUE(tls.Start(false)) << (tls.registrar ? tls.registrar->Log() : "");
    KamailioRegistrar& registrar = *tls.registrar;

    // The engine trusts only `trusted`, while this registrar's certificate comes from `other`.
    EngineRun engine(FreeLocalPort(1), true, tls.certificates);
    ASSERT_TRUE(engine.Started());
    THolder<RecordingLineListener> listener(new RecordingLineListener());
    THolder<ILine> line = siptest::MakeLine(listener);
    line->SetParams(accountFor(registrar.TlsPort(), 2));
    line->Register();
    // Allows up to 60 s for the first event, the failure.
    auto events = listener->WaitFor(1, 60);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, LineEvent::Failed);
    EXPECT_NE(events.front().value, 200);
    EXPECT_FALSE(line->IsRegistered());
    // No REGISTER in the registrar's log shows that the refusal came at the handshake, before any
    // request was sent.
    EXPECT_EQ(count(registrar.Requests(), "REGISTER"), 0u) << "nothing reaches a refused server";
    line->Unregister();
}

// An engine with one line that registers over UDP with the registrar on this port.
struct UdpLine {
    // Members are built in declaration order, engine then listener then line, so listener already
    // exists when the body uses it. If the engine fails to start, line stays empty and the tests
    // stop at their Started check.
    explicit UdpLine(int registrarPort) : engine(FreeLocalPort(1))
    {
        if (!engine.Started())
            return;
        line = siptest::MakeLine(listener);
        line->SetParams(accountFor(registrarPort, 0));
        line->Register();
    }
    EngineRun engine;
    THolder<RecordingLineListener> listener {new RecordingLineListener()};
    THolder<ILine> line;
};

TEST(RegistrationPeer, RportOfTheRegistrarCorrectsTheContactPort)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_rport.xml"), 2);
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    UdpLine run(sipp.Port());
    ASSERT_TRUE(run.engine.Started());
    auto& listener = run.listener;
    auto& line = run.line;
    // The first 200 is not reported: the line ends that registration and registers with port 5999.
    auto events = listener->WaitFor(3);
    // The first 200 brings the registrar's rport; the line's contact then carries port 5999.
    EXPECT_EQ(Describe(events), (Strings {"F0", "R", "C0"})) << sipp.Messages();
    line->Unregister();
    // Wait returns sipp's exit status; 0 means every scenario call ran to its end.
    EXPECT_EQ(sipp.Wait(60), 0) << sipp.Output() << sipp.Messages();
    EXPECT_EQ(Describe(listener->Events()), (Strings {"F0", "R", "C0", "F0"}));
    EXPECT_NE(sipp.Messages().find(":5999;rinstance="), std::string::npos) << sipp.Messages();
}

// A 200 that grants the line's contact expires=0 has not registered it: reported as not registered, and
// retried after the retry time.
TEST(RegistrationPeer, ARegistrationGrantedNoTimeIsNotRegisteredAndIsRetried)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_expires_zero.xml"), 2);
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    THolder<RecordingLineListener> listener(new RecordingLineListener());
    THolder<ILine> line = siptest::MakeLine(listener);
    LineParams params = accountFor(sipp.Port(), 0);
    // With a 1 s retry time, the re-registration below must come at least 1000 ms after the
    // failure report.
    params.registrationRetryTime = 1;
    line->SetParams(params);
    line->Register();
    auto events = listener->WaitFor(3, 60);
    // The expires=0 grant is reported as F0; the retry then registers and reports C0.
    ASSERT_EQ(Describe(events), (Strings {"F0", "R", "C0"})) << sipp.Messages();
    EXPECT_GE(events[1].when - events[0].when, std::chrono::milliseconds(1000));
    EXPECT_TRUE(line->IsRegistered());
    line->Unregister();
    EXPECT_EQ(sipp.Wait(60), 0) << sipp.Output() << sipp.Messages();
    EXPECT_EQ(Describe(listener->Events()), (Strings {"F0", "R", "C0", "F0"}));
}

class UnavailableRegistrar : public ::testing::TestWithParam<int> {};

TEST_P(UnavailableRegistrar, RetriesAtOnceThenAfterDoublingDelays)
{
    const int code = GetParam();
    // The scenario answers with `code` before it accepts the line.
    SippPeer sipp(testsupport::ScenarioFile("registrar_unavailable.xml"), 4, {{"code", std::to_string(code)}});
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    UdpLine run(sipp.Port());
    ASSERT_TRUE(run.engine.Started());
    auto& listener = run.listener;
    auto& line = run.line;
    // Five events: three failures with that code, then the registration and C0.
    auto events = listener->WaitFor(5, 60);
    const std::string f = "F" + std::to_string(code);
    ASSERT_EQ(Describe(events), (Strings {f, f, f, "R", "C0"})) << sipp.Messages();
    // Second retry after at least 1 s, third after at least 2 s more.
    EXPECT_GE(events[2].when - events[1].when, std::chrono::milliseconds(1000));
    EXPECT_GE(events[3].when - events[2].when, std::chrono::milliseconds(2000));
    line->Unregister();
    EXPECT_EQ(sipp.Wait(60), 0) << sipp.Output() << sipp.Messages();
    EXPECT_EQ(Describe(listener->Events()), (Strings {f, f, f, "R", "C0", "F0"}));
}

// Each of the two codes must lead to the same retry pattern.
INSTANTIATE_TEST_SUITE_P(Codes, UnavailableRegistrar, ::testing::Values(503, 408));

} // namespace
