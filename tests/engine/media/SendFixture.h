#pragma once

// A session that sends PCMU of a 1000 Hz tone to a UDP peer, its send ticks driven by the test
// with chosen clock values; no media threads run.

#include "engine/media/RtpSendBatch.h"

#include "MediaTestObjects.h"
#include "RtpTestPackets.h"
#include "SessionFixture.h"
#include "UdpPeer.h"

namespace mediatest {

class SendFixture : public SessionFixture {
protected:
    void Make(const MediaLineParams& params) override
    {
        SessionFixture::Make(params);
        call->SetRemoteAddresses(Loopback(peer.Port()), Loopback(peer.Port() + 1));
        call->SetSendCodec(MakeCodec("PCMU", 0));
        call->SetPacketTime(20);
        capture = new ToneCapture();
        call->SetSoundCapture(capture);
    }

    void Start()
    {
        call->StartSending();
        context = SendContext();
        call->FillSendContext(&context);
    }

    // One tick as the media timer runs it: the call queues its packets, the burst sends them.
    void Tick(std::int64_t nowMs)
    {
        QueueTick(nowMs);
        batch.Flush();
    }

    void QueueTick(std::int64_t nowMs)
    {
        context.batch = &batch;
        call->RefreshSendContext(&context);
        call->SendTick(nowMs, &context);
    }

    RtpSendBatch batch;
    UdpPeer peer;
    THolder<ToneCapture> capture;
    SendContext context;
};

} // namespace mediatest
