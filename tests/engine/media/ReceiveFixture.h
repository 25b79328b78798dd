#pragma once

// A session that decodes PCMU (0) and PCMA (8) into a recording player; datagrams reach its RTP
// port through a real UDP socket and the test calls OnReadable as the receive thread would.

#include "MediaTestObjects.h"
#include "SessionFixture.h"
#include "UdpPeer.h"

namespace mediatest {

class ReceiveFixture : public SessionFixture {
protected:
    void Make(const MediaLineParams& params) override
    {
        SessionFixture::Make(params);
        call->CodecMap().Set(0, MakeCodec("PCMU", 0));
        call->CodecMap().Set(8, MakeCodec("PCMA", 8));
        ExpectFrom(*call, sender.Port(), {0, 8, TelephoneEventPayload(*call)});
        player = new RecordingPlayer();
        call->SetSoundPlayer(player);
    }

    void Deliver(const std::vector<std::vector<std::uint8_t>>& datagrams)
    {
        for (const auto& datagram : datagrams)
            ASSERT_TRUE(sender.SendTo(call->LocalRtpPort(), datagram));
        Pump();
    }

    // Reads until the socket is empty, as the receive thread does while it stays readable.
    void Pump()
    {
        for (int i = 0; i < 10000 && Readable(call->GetRTPSocket()); ++i)
            call->OnReadable(false);
    }

    UdpPeer sender;
    THolder<RecordingPlayer> player;
};

} // namespace mediatest
