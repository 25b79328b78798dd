/*
 * Gives a call a fresh sound player and sound capture, one new bridge object each, passed to the
 * call in holders.
 */
#include "channel/SoundBridges.h"

#include "channel/GateToSkypeSound.h"
#include "channel/SkypeToGateSound.h"
#include "engine/sip/ICall.h"

void attachSoundBridges(ICall& call)
{
    call.SetSoundPlayer(MTObjects::THolder<ISoundPlayer>(new CGateToSkypeSound()));
    call.SetSoundCapture(MTObjects::THolder<ISoundCapture>(new CSkypeToGateSound()));
}
