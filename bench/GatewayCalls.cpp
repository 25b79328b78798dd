// The gateway's side of a call run: the engine's media machinery with one call per PBX peer, each
// with the two audio bridges a channel gives its PBX calls, unmuted as while a call is up.

#include "CallChild.h"
#include "channel/GateToSkypeSound.h"
#include "channel/SkypeToGateSound.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/SRTPTransformer.h"
#include "media/MediaTestObjects.h"

#include <cstring>
#include <thread>
#include <unistd.h>

namespace bench {

void RunGatewayChild(const ChildSetup& setup)
{
    const int calls = static_cast<int>(setup.pbxPorts.size());
    // A port range of this run's own, wide enough that a taken pair here and there does not matter.
    const int first = 30000;
    // With 10 calls the engine gets ports 30000 to 30439; the range is set before
    // StartMediaEngine.
    GetBizCallFactory()->SetGlobals(
        MTObjects::THolder<IGlobals>(new mediatest::TestGlobals(first, first + 4 * calls + 400 - 1)));
    if (!StartMediaEngine())
        _exit(2);

    // The calls and both bridges of each call are kept in these vectors until the run ends, so the
    // holders keep them alive while ServeRun serves.
    std::vector<MTObjects::THolder<mediatest::TestRtpCall>> held;
    std::vector<MTObjects::THolder<CSkypeToGateSound>> captures;
    std::vector<MTObjects::THolder<CGateToSkypeSound>> players;
    std::vector<CallEnds> ends(static_cast<std::size_t>(calls));
    const MediaConfig& config = setup.config;
    for (int i = 0; i < calls; ++i) {
        const auto index = static_cast<std::size_t>(i);
        MTObjects::THolder<mediatest::TestRtpCall> call(new mediatest::TestRtpCall());
        if (!call->Init("127.0.0.1"))
            _exit(3);
        MTObjects::THolder<CSkypeToGateSound> capture(new CSkypeToGateSound());
        MTObjects::THolder<CGateToSkypeSound> player(new CGateToSkypeSound());
        // Both bridges are unmuted before they are attached, as while a call is up.
        capture->setMuteFlag(0);
        player->setMuteFlag(0);
        call->SetSoundCapture(capture);
        call->SetSoundPlayer(player);
        call->SetRemoteAddresses(mediatest::Loopback(setup.pbxPorts[index]), mediatest::Loopback(setup.pbxPorts[index]));
        // The send codec and the receive mapping use the same payload type from the configuration.
        call->SetSendCodec(mediatest::MakeCodec(config.codec, config.payloadType));
        call->SetPacketTime(20);
        call->CodecMap().Set(config.payloadType, mediatest::MakeCodec(config.codec, config.payloadType));
        // With a non-zero suite, inbound packets are unprotected with this call's PBX key, and the
        // new outbound key is copied into `ends` so the peer can unprotect.
        if (config.suite != 0) {
            call->SetInboundTransformer(SRTPInboundTransformer::Create(config.suite, setup.pbxKeys[index].data(), 30));
            MTObjects::THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(config.suite);
            std::memcpy(ends[index].key, outbound->GetKey(), 30);
            call->SetOutboundTransformer(outbound);
        }
        // The ports the peers need are recorded before the call starts sending.
        ends[index].rtpPort = call->LocalRtpPort();
        ends[index].capturePort = capture->port();
        ends[index].playerPort = player->port();
        call->StartSending();
        held.push_back(call);
        captures.push_back(capture);
        players.push_back(player);
    }
    ServeRun(setup.controlFd, ends, [&] {
        // Polls every 10 ms for up to 60000 ms. The inner loop stops at the first call whose
        // capture or player has no client yet, and the check is true only when all have one.
        for (int waited = 0; waited < 60000; waited += 10) {
            bool all = true;
            for (std::size_t i = 0; i < captures.size() && all; ++i)
                all = captures[i]->hasConnection() && players[i]->hasConnection();
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    });
}

} // namespace bench
