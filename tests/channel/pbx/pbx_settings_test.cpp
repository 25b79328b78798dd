// The channel's engine settings as the configuration fills them, and the line parameters made from them.
#include "channel/config/ChannelRunSettings.h"
#include "channel/config/GatewayINI.h"
#include "channel/controller/PhoneCtrlFactory.h"
#include "channel/pbx/PhoneLineListener.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>

#include <string>
#include <vector>

namespace {

// Each case fills a fresh configuration, runs it through the factory and checks the settings that
// come out. The port cases show 1024 read as 0 while 1025 is kept. isMaster is true only when
// masterChannel equals the account (7 and 7); -1, or 2 against account 1, gives false. Codecs are
// split on ';'. A trailing ';' adds nothing, and an empty field ends the list, so "GSM;;PCMU"
// yields only GSM.
TEST(PbxSettings, FillsTheSettingsFromTheConfiguration)
{
    struct Case {
        const char* label;
        int localPort;
        int account;
        int masterChannel;
        std::string codecs;
        int expectedLocalPort;
        bool expectedMaster;
        std::vector<std::string> expectedCodecs;
    };
    const std::vector<Case> cases = {
        {"port 1024 is not used", 1024, 7, -1, "PCMU;PCMA;GSM;", 0, false, {"PCMU", "PCMA", "GSM"}},
        {"port 1025 is", 1025, 7, 7, "PCMA", 1025, true, {"PCMA"}},
        {"no master channel", 6000, 1, -1, "GSM;;PCMU", 6000, false, {"GSM"}},
        {"another master", 6000, 1, 2, "", 6000, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        vt_test::LogCapture log;
        CGatewayINI ini;
        ini.cmnParams.pbxAddress = "localhost";
        ini.cmnParams.pbxPort = "5080";
        // The same value is expected back as localAddress and as the bind address.
        ini.cmnParams.localNetwork = "127.0.0.1";
        ini.cmnParams.codecs = c.codecs;
        ini.cmnParams.masterChannel = c.masterChannel;
        ini.profile.account = c.account;
        ini.profile.localPort = c.localPort;
        ini.profile.fromPrefix = "00";
        CChannelRunSettings run;
        CPhoneCtrlFactory factory(run);
        // init runs before fillSettings, and settings() is read only after both have run.
        factory.init();
        factory.fillSettings(ini);
        // A reference into the factory, valid only while this iteration's factory exists.
        CGlobalSettings& s = *factory.settings();
        EXPECT_EQ(s.GetLocalSipPort(), c.expectedLocalPort);
        EXPECT_EQ(s.isMaster, c.expectedMaster);
        EXPECT_EQ(s.codecs, c.expectedCodecs);
        EXPECT_EQ(s.GetPBXPort(), 5080);
        std::string pbx;
        s.GetPBXAddress(&pbx);
        EXPECT_EQ(pbx, "127.0.0.1");
        EXPECT_EQ(s.localAddress, "127.0.0.1");
        EXPECT_EQ(s.fromPrefix, "00");
        // The SIP stack listens on the chosen card only.
        EXPECT_EQ(s.GetBindAddress(), "127.0.0.1");
    }
}

// selectNetworkCard falls back to loopback for an address held by no local card and for a name
// that never resolves, logging one Error each time. A name that resolves to a local card logs Info
// instead.
TEST(PbxSettings, AnUnknownNetworkCardFallsBackToLoopback)
{
    vt_test::LogCapture log;
    EXPECT_EQ(selectNetworkCard("192.0.2.77"), "127.0.0.1");
    EXPECT_EQ(selectNetworkCard("no-such-host.invalid"), "127.0.0.1");
    // Exactly two Error lines are expected, one per fallback and none for the later success.
    const std::vector<std::string> errors = log.messages("Error");
    EXPECT_EQ(errors, std::vector<std::string>(2, "Specified network card not found, defaulted to 127.0.0.1"));
    EXPECT_EQ(selectNetworkCard("localhost"), "127.0.0.1");
    // back() is the most recent Info line, the one written by the localhost call.
    EXPECT_EQ(log.messages("Info").back(), "Specified network card OK, set to 127.0.0.1");
}

// The test holds every even port of a 12-port block itself. It then checks that a search with all
// candidates busy returns -1, that a search stops at the first port that comes free, and that an
// inverted range finds nothing.
TEST(PbxSettings, RtpPortsAreProbedEverySecondPortUntilOneIsFree)
{
    vt_test::LogCapture log;
    MTObjects::THolder<CGlobalSettings> settings(new CGlobalSettings());
    settings->localAddress = "127.0.0.1";
    // A range the test holds entirely: every even port bound.
    std::vector<int> sockets;
    int first = 0;
    // The search looks for a block whose six even ports all bind on loopback, trying bases 31000,
    // 31100 and so on below 60000. Another process may already hold some ports, so a failed block
    // is abandoned and the next base is tried.
    for (int base = 31000; base < 60000 && first == 0; base += 100) {
        sockets.clear();
        bool all = true;
        // Ports base, base+2, …, base+10 are bound, so sockets[i] holds base + 2*i; odd ports are
        // left alone.
        for (int port = base; port < base + 12; port += 2) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            // bind fails when the port is already taken; the socket that failed is closed here,
            // and the ones bound before it are closed below.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                all = false;
                break;
            }
            sockets.push_back(fd);
        }
        if (all)
            first = base;
        else
            for (int fd : sockets)
                ::close(fd);
    }
    // Without a fully held block, the expectations below would mean nothing.
    ASSERT_NE(first, 0);
    settings->rtpFirstPort = first;
    // The last port is inclusive. For first = 31000 the range is 31000..31011, whose even ports
    // 31000..31010 are all held by the test.
    settings->rtpLastPort = first + 11;
    // Busy ports are passed without a line each: one line a search.
    const std::size_t before = log.records().size();
    EXPECT_EQ(settings->GetRTPFirstPort(), -1);
    auto records = log.records();
    // One record for the whole search: the busy ports themselves add nothing.
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().level, "Error");
    EXPECT_EQ(records.back().message, "Failed to establish call, all RTP ports are busy");

    // The third pair comes free: it is the answer.
    ::close(sockets[2]);
    EXPECT_EQ(settings->GetRTPFirstPort(), first + 4);
    records = log.records();
    // Again one line per search: only the free-port Info line, with no lines for the two busy
    // ports before it.
    ASSERT_EQ(records.size(), before + 2);
    EXPECT_EQ(records.back().message, "Port check - Port [127.0.0.1:" + std::to_string(first + 4) + "] is free");
    // Index 2 is skipped because it was already closed above.
    for (std::size_t i = 0; i < sockets.size(); ++i)
        if (i != 2)
            ::close(sockets[i]);

    // A range of the wrong way round has nothing to try.
    settings->rtpLastPort = first - 5;
    EXPECT_EQ(settings->GetRTPFirstPort(), -1);
}

// makeLineParams joins a connection record with the settings. Port 0 becomes 5060, and transport 2
// adds one (5060 → 5061, 0 → 5061). A name that resolves is replaced by its address; one that does
// not is kept. rtpMode 0, 1 and 2 give srtpMode 10, 15 and 5. Only the transport-2 cases expect
// suites {1, 2}.
TEST(PbxSettings, LineParametersFollowTheConnectionAndTheSettings)
{
    struct Case {
        const char* label;
        std::string address;
        int port;
        int transport;
        int rtpMode;
        std::string expectedProxy;
        std::uint32_t expectedSrtpMode;
        std::list<std::int32_t> expectedSuites;
    };
    const std::vector<Case> cases = {
        {"UDP on the default port", "127.0.0.1", 0, 0, 0, "127.0.0.1:5060", 10, {}},
        {"TLS takes the next port", "127.0.0.1", 5060, 2, 1, "127.0.0.1:5061", 15, {1, 2}},
        {"TLS on the default port", "127.0.0.1", 0, 2, 2, "127.0.0.1:5061", 5, {1, 2}},
        {"a name that resolves", "localhost", 5070, 1, 0, "127.0.0.1:5070", 10, {}},
        {"a name that does not stays", "pbx.invalid", 5070, 0, 0, "pbx.invalid:5070", 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MTObjects::THolder<CGlobalSettings> settings(new CGlobalSettings());
        settings->sipTransport = c.transport;
        settings->rtpMode = c.rtpMode;
        // The expectations below show both times multiplied by 60: 10 → 600 and 2 → 120.
        settings->registrationTime = 10;
        settings->registrationRetry = 2;
        // Field order as the checks read it: address, port, user, password, auth id.
        const PbxConnection record{c.address, c.port, "2007", "pw", "auth-2007"};
        const LineParams p = makeLineParams(record, *settings, {"PCMU", "GSM"});
        EXPECT_EQ(p.proxy, c.expectedProxy);
        // In every case the domain is expected to equal the proxy string.
        EXPECT_EQ(p.domain, c.expectedProxy);
        EXPECT_EQ(p.transport, c.transport);
        EXPECT_EQ(p.srtpMode, c.expectedSrtpMode);
        EXPECT_EQ(p.srtpSuites, c.expectedSuites);
        EXPECT_EQ(p.user, "2007");
        EXPECT_EQ(p.authId, "auth-2007");
        EXPECT_EQ(p.authPassword, "pw");
        // The display name, DTMF modes and empty STUN server are the same in every case, whatever
        // the record and settings hold.
        EXPECT_EQ(p.displayName, "Velmar Tolvane");
        EXPECT_EQ(p.registrationTime, 600);
        EXPECT_EQ(p.registrationRetryTime, 120);
        EXPECT_EQ(p.dtmfModes, 7u);
        EXPECT_EQ(p.codecs, (std::list<std::string>{"PCMU", "GSM"}));
        EXPECT_TRUE(p.stunServer.empty());
    }
}

} // namespace

namespace {

// A freshly built listener reports not registered, so makeCall returns a null or invalid handle
// and logs exactly one Warning, matched word for word.
TEST(PbxSettings, NoPbxCallIsPlacedWhileTheLineIsNotRegistered)
{
    vt_test::LogCapture log;
    MTObjects::THolder<CPhoneLineListener> listener(new CPhoneLineListener());
    EXPECT_FALSE(listener->status().IsRegistered());
    EXPECT_TRUE(listener->makeCall("skype.user", "Skype User", "100@127.0.0.1:5060").IsNullOrInvalid());
    EXPECT_EQ(log.messages("Warning"),
              std::vector<std::string>{"Making PBX call atempt failed, line not connected"});
}

} // namespace
