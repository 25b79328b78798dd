/*
 * Fills the record for one bridged call in either direction and connects the Skype call's audio to
 * the PBX call. attach records an inbound Skype call already paired with its PBX call.
 * placeSkypeCall starts the Skype call for a PBX call that arrived. provideAudioPorts then needs
 * both calls in place.
 */
#include "channel/skype/SkypeCall.h"

#include "channel/audio/GateToSkypeSound.h"
#include "channel/audio/SkypeToGateSound.h"
#include "common/FileLogger.h"

using MTObjects::THolder;

void CSkypeCall::attach(THolder<ISkypeRoot> skypeRoot, THolder<ICall> pbx, THolder<ISkypeCall> skype)
{
    root = std::move(skypeRoot);
    pbxCall = std::move(pbx);
    skypeCall = std::move(skype);
    // An empty Skype call leaves the id at -1. The list's Skype-id search never matches that,
    // because it also needs the call.
    skypeId = skypeCall ? skypeCall->GetCallId() : -1;
    state = 0;
    outgoing = 0;
}

bool CSkypeCall::placeSkypeCall(THolder<ISkypeRoot> skypeRoot, THolder<ICall> pbx)
{
    // The root and the PBX call are kept even when the placement below fails, so the record still
    // names the PBX call.
    root = std::move(skypeRoot);
    pbxCall = std::move(pbx);
    outgoing = 1;
    state = 0;
    CallInfo info;
    pbxCall->GetCallInfo(&info);
    from = info.remoteDisplayName;
    to = info.calledUser;
    logger()->log(CFileLogger::info, "Creating a Skype call to account [%s]", to.c_str());
    if (!root) {
        logger()->log(CFileLogger::error, "Unable to create Skype call to account [%s]", to.c_str());
        return false;
    }
    try {
        skypeCall = root->StartCall(to, "", "", "");
        if (!skypeCall) {
            logger()->log(CFileLogger::error, "Unable to create Skype call to account [%s]", to.c_str());
            return false;
        }
        skypeId = skypeCall->GetCallId();
        logger()->log(CFileLogger::info, "Call (skypeid %ld) created for account [%s]", skypeId, to.c_str());
        return true;
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: Skype call creation failed for [%s]: %s", to.c_str(),
                      failure.what());
        return false;
    }
}

void CSkypeCall::provideAudioPorts() const
{
    const long id = skypeId;
    // The Skype call's own audio goes to the capture bridge, which feeds the PBX call; the PBX's audio
    // comes out of the player bridge.
    if (CSkypeToGateSound* capture = getCaptureBridge(pbxCall)) {
        skypeCall->SetOutputPort(1, std::to_string(capture->port()));
        logger()->log(CFileLogger::info, "Call (skypeid %ld) provided with incoming audio port %d", id,
                      capture->port());
    }
    if (CGateToSkypeSound* player = getPlayerBridge(pbxCall)) {
        skypeCall->SetInputPort(1, std::to_string(player->port()));
        logger()->log(CFileLogger::info, "Call (skypeid %ld) provided with outgoing audio port %d", id,
                      player->port());
    }
}
