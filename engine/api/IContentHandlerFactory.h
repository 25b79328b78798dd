#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/CallInfo.h"
#include "engine/api/ISoundCapture.h"
#include "engine/api/ISoundPlayer.h"

// Makes the sound objects of a new incoming call; implemented by the channel core. Results left
// empty leave the call without sound until the channel core attaches its own.
class IContentHandlerFactory : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void CreateContentHandlers(MTObjects::THolder<ISoundCapture>* capture,
                                       MTObjects::THolder<ISoundPlayer>* player, CallInfo info) = 0;

protected:
    ~IContentHandlerFactory() override = default;
};
