#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/sip/CallInfo.h"
#include "engine/sip/ISoundCapture.h"
#include "engine/sip/ISoundPlayer.h"

// Makes the sound objects of a new incoming call; implemented by the channel core. Results left
// empty leave the call without sound until the channel core attaches its own.
class IContentHandlerFactory : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void CreateContentHandlers(MTObjects::THolder<ISoundCapture>* capture,
                                       MTObjects::THolder<ISoundPlayer>* player, CallInfo info) = 0;

protected:
    ~IContentHandlerFactory() override = default;
};
