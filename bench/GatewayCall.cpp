// The gateway's side of a call run: the engine's media machinery with one call per PBX peer, each
// with the two audio bridges a channel gives its PBX calls, unmuted as while a call is up.

#include "GatewayCall.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/SRTPTransformer.h"
#include "support/WaitUntil.h"

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace bench {

// A connect that fails closes the socket and returns -1; on success Nagle is switched off, so
// small audio writes go out at once.
int ConnectSkypeSide(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = mediatest::Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}


// When Init fails, a default GatewayCall with a null `call` is returned, which RunGatewayChild
// treats as a failure. Both bridges are unmuted and attached before the call starts sending. Only
// `config.payloadType` is mapped and received. With a non-zero suite, inbound packets are
// unprotected with the peer's 30-byte key, and a new outbound key is copied into `ends->key` for
// the peer. All ports in `ends` are filled before sending begins.
GatewayCall MakeGatewayCall(const MediaConfig& config, int pbxPort, const unsigned char* pbxKey, CallEnds* ends)
{
    GatewayCall made;
    made.call = new mediatest::TestRtpCall();
    if (!made.call->Init("127.0.0.1"))
        return {};
    made.capture = new CSkypeToGateSound();
    made.player = new CGateToSkypeSound();
    made.capture->setMuteFlag(0);
    made.player->setMuteFlag(0);
    made.call->SetSoundCapture(made.capture);
    made.call->SetSoundPlayer(made.player);
    made.call->SetRemoteAddresses(mediatest::Loopback(pbxPort), mediatest::Loopback(pbxPort));
    made.call->SetSendCodec(mediatest::MakeCodec(config.codec, config.payloadType));
    made.call->SetPacketTime(20);
    made.call->CodecMap().Set(config.payloadType, mediatest::MakeCodec(config.codec, config.payloadType));
    made.call->SetReceivePayloadTypes({config.payloadType});
    if (config.suite != 0) {
        made.call->SetInboundTransformer(SRTPInboundTransformer::Create(config.suite, pbxKey, 30));
        MTObjects::THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(config.suite);
        std::memcpy(ends->key, outbound->GetKey(), 30);
        made.call->SetOutboundTransformer(outbound);
    }
    ends->rtpPort = made.call->LocalRtpPort();
    ends->capturePort = made.capture->port();
    ends->playerPort = made.player->port();
    made.call->StartSending();
    return made;
}

bool GatewayCall::Connected() const
{
    return capture->hasConnection() && player->hasConnection();
}

// For 10 calls the range is 30000 to 30439.
void UseBenchPortRange(int calls)
{
    // A range of this run's own, wide enough that a taken pair here and there does not matter.
    const int first = 30000;
    GetBizCallFactory()->SetGlobals(
        MTObjects::THolder<IGlobals>(new mediatest::TestGlobals(first, first + 4 * calls + 400 - 1)));
}

// The port range is set before the engine starts. Exit code 2 means the engine did not start, and
// 3 means a call could not be set up. ServeRun gets a readiness check that returns once every
// call's two bridges have a client, or when waitUntil gives up.
void RunGatewayChild(const ChildSetup& setup)
{
    const int calls = static_cast<int>(setup.pbxPorts.size());
    UseBenchPortRange(calls);
    if (!StartMediaEngine())
        _exit(2);
    std::vector<GatewayCall> held;
    std::vector<CallEnds> ends(static_cast<std::size_t>(calls));
    for (std::size_t i = 0; i < ends.size(); ++i) {
        held.push_back(MakeGatewayCall(setup.config, setup.pbxPorts[i], setup.pbxKeys[i].data(), &ends[i]));
        if (!held.back().call)
            _exit(3);
    }
    ServeRun(setup.controlFd, ends, [&] {
        return testsupport::waitUntil(
            [&] { return std::all_of(held.begin(), held.end(), [](const GatewayCall& c) { return c.Connected(); }); });
    });
}

} // namespace bench
