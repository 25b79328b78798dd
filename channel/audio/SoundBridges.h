#pragma once

class ICall;

// Gives a PBX call its two audio bridges: the player that streams the PBX's audio to the Skype client and
// the capture that takes the Skype call's audio from it. Both start listening at once.
void attachSoundBridges(ICall& call);
