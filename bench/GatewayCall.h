#pragma once

// One call of the gateway at the media level: the engine's RTP session with the two audio bridges
// a channel gives its PBX calls, unmuted as while a call is up, sending from the moment it is made.

#include "CallChild.h"
#include "channel/audio/GateToSkypeSound.h"
#include "channel/audio/SkypeToGateSound.h"
#include "tests/engine/media/MediaTestObjects.h"

namespace bench {

struct GatewayCall {
    MTObjects::THolder<mediatest::TestRtpCall> call;
    MTObjects::THolder<CSkypeToGateSound> capture;
    MTObjects::THolder<CGateToSkypeSound> player;

    // Both bridges have their Skype-side client.
    bool Connected() const;
};

// Sends RTP to 127.0.0.1:pbxPort and, with SRTP, unprotects with pbxKey; fills `ends` with what the
// peers connect to. An empty call when the session could not be set up.
GatewayCall MakeGatewayCall(const MediaConfig& config, int pbxPort, const unsigned char* pbxKey, CallEnds* ends);

// A Skype-side client's connection to a bridge's port on 127.0.0.1, without Nagle's delay; -1 when refused.
int ConnectSkypeSide(int port);

// The engine's RTP port range for `calls` calls; set before the media engine starts.
void UseBenchPortRange(int calls);

} // namespace bench
