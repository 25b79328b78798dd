/*
 * Gives a PBX call a new player and a new capture object, each handed over inside a holder.
 */
#include "channel/audio/SoundBridges.h"

#include "channel/audio/GateToSkypeSound.h"
#include "channel/audio/SkypeToGateSound.h"
#include "engine/api/ICall.h"

void attachSoundBridges(ICall& call)
{
    call.SetSoundPlayer(MTObjects::THolder<ISoundPlayer>(new CGateToSkypeSound()));
    call.SetSoundCapture(MTObjects::THolder<ISoundCapture>(new CSkypeToGateSound()));
}
