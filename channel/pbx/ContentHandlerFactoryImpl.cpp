/*
 * Empties each capture and player holder it is given and skips null pointers, so the call starts
 * with no engine sound objects.
 */
#include "channel/pbx/ContentHandlerFactoryImpl.h"

void ContentHandlerFactoryImpl::CreateContentHandlers(MTObjects::THolder<ISoundCapture>* capture,
                                                      MTObjects::THolder<ISoundPlayer>* player, CallInfo)
{
    if (capture)
        *capture = MTObjects::THolder<ISoundCapture>();
    if (player)
        *player = MTObjects::THolder<ISoundPlayer>();
}
