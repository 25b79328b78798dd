#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/media/IAudioTap.h"
#include "engine/media/IMSRTPCodec.h"
#include "engine/media/IPacketTransformer.h"
#include "engine/api/ICallListener.h"
#include "engine/api/ISoundCapture.h"
#include "engine/api/ISoundPlayer.h"

class RtpSendBatch;

// The holders a send tick works with, copied from the call by the media timer thread so that the
// tick never takes the call's lock; and the timer's batch, which sends the tick's packets together
// once the tick's calls are done (whoever drives a tick sets it, and flushes it after).
struct SendContext {
    MTObjects::THolder<IMSRTPCodec> sendCodec;
    MTObjects::THolder<ISoundCapture> capture;
    MTObjects::THolder<ISoundPlayer> player;
    MTObjects::THolder<ICallListener> listener;
    MTObjects::THolder<IAudioTap> audioTap;
    MTObjects::THolder<IPacketTransformer> outbound;
    RtpSendBatch* batch = nullptr;
};
