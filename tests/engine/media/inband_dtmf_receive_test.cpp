// In-band DTMF on the receive path: tones arrive as G.711 packets, are decoded and fed to the
// call's detector, and the digits reach the listener as in-band DTMF of 200 ms.

#include "DtmfSignals.h"
#include "PcapReader.h"
#include "ReceiveFixture.h"
#include "RtpTestPackets.h"

#include <gtest/gtest.h>

namespace {

using namespace mediatest;
using Dtmf = RecordingListener::Dtmf;

constexpr std::uint32_t kSsrc = 0xD7F0;

class InbandReceive : public ReceiveFixture {
protected:
    // The signal as 20 ms packets of the codec, from `sequence` and `timestamp` on.
    void SendAudio(const std::vector<std::int16_t>& pcm, const char* codecName = "PCMU", int payloadType = 0)
    {
        THolder<IMSRTPCodec> codec = MakeCodec(codecName, payloadType);
        for (std::size_t at = 0; at + 160 <= pcm.size(); at += 160) {
            std::vector<std::uint8_t> payload(160);
            int bytes = static_cast<int>(payload.size());
            ASSERT_EQ(codec->Encode(pcm.data() + at, 320, payload.data(), &bytes), 0);
            ASSERT_EQ(bytes, 160);
            // One packet at a time, so the socket never holds more than a few.
            Deliver({BuildRtp(payloadType, sequence++, timestamp, kSsrc, payload)});
            timestamp += 160;
        }
    }

    static std::vector<std::int16_t> Digits(const std::vector<int>& digits)
    {
        std::vector<std::int16_t> pcm;
        for (int digit : digits) {
            Append(pcm, DtmfTone(digit, 800, AmplitudeDb(-12), AmplitudeDb(-14)));
            Append(pcm, Silence(800));
        }
        return pcm;
    }

    std::uint16_t sequence = 1;
    std::uint32_t timestamp = 0xFFFFF000u;
};

TEST_F(InbandReceive, TonesInTheAudioAreReportedAsInbandDigits)
{
    for (const char* codec : {"PCMU", "PCMA"}) {
        SCOPED_TRACE(codec);
        Make(MediaLineParams());
        SendAudio(Digits({1, 11, 0, 10, 15}), codec, codec[3] == 'U' ? 0 : 8);
        EXPECT_EQ(listener->Digits(), (std::vector<Dtmf>{{dtmf::kModeInband, 1, 200},
                                                         {dtmf::kModeInband, 11, 200},
                                                         {dtmf::kModeInband, 0, 200},
                                                         {dtmf::kModeInband, 10, 200},
                                                         {dtmf::kModeInband, 15, 200}}));
        EXPECT_EQ(player->Pcm().size(), 5u * 1600u) << "the tones are played as well";
    }
}

TEST_F(InbandReceive, TheSettingTurnsDetectionOffOrOffAtTheFirstEvent)
{
    MediaLineParams params;
    params.inbandDtmfDetection = 0;
    Make(params);
    SendAudio(Digits({4}));
    EXPECT_TRUE(listener->Digits().empty());

    params.inbandDtmfDetection = 2;
    Make(params);
    SendAudio(Digits({4}));
    // An RFC 2833 event says the peer sends its digits that way: tones no longer count.
    Deliver({BuildRtp(101, sequence++, timestamp, kSsrc, EventPayload(6, true, 800))});
    timestamp += 160;
    SendAudio(Digits({4}));
    EXPECT_EQ(listener->Digits(),
              (std::vector<Dtmf>{{dtmf::kModeInband, 4, 200}, {dtmf::kModeRfc2833, 6, 100}}));
}

TEST_F(InbandReceive, RecordedAudioWithoutTonesGivesNoDigit)
{
    const auto datagrams = ReadPcapUdpPayloads("/usr/share/sip-tester/g711a.pcap");
    ASSERT_GT(datagrams.size(), 100u);
    for (const auto& datagram : datagrams)
        Deliver({datagram});
    EXPECT_GT(player->Pcm().size(), 8000u) << "the recording was played";
    EXPECT_TRUE(listener->Digits().empty());
}

} // namespace
