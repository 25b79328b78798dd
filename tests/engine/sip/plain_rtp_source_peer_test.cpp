// A plain RTP call from sipp as the PBX, with the PBX's media played by the test from the port its SDP
// names: packets from anywhere else (a digit tone, noise, RFC 2833 events, a payload type the call did not
// negotiate) change nothing the call plays or reports as digits; after a re-INVITE moves the PBX's media
// to another port, the call plays that port and no longer the old one, and sends there.

#include "CallTestEngine.h"

#include "engine/media/RTPCallImpl.h"
#include "engine/api/IContentHandlerFactory.h"
#include "engine/media/DtmfSignals.h"
#include "engine/media/MediaTestObjects.h"
#include "engine/media/RtpTestPackets.h"
#include "engine/media/UdpPeer.h"
#include "support/LocalPorts.h"
#include "support/SippPeer.h"
#include "support/ToneAnalysis.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

using calltest::CallEngineRun;
using calltest::EventLog;
using calltest::RecordingCallListener;
using mediatest::RecordingPlayer;
using mediatest::ToneCapture;
using mediatest::UdpPeer;
using MTObjects::THolder;
using testsupport::ScenarioFile;
using testsupport::SippPeer;
using testsupport::waitUntil;
using Samples = std::vector<std::int16_t>;

constexpr int kPacketSamples = 160;
constexpr int kPacketsPerPhase = 50;
constexpr double kFirstHz = 1000;
constexpr double kSecondHz = 600;
constexpr double kToneAmplitude = 8000;
constexpr int kStrangerDigit = 5; // 770 and 1336 Hz
constexpr int kStrangerEvent = 7;

// The sound objects the line hands to its call: our tone goes out, what the call plays is recorded.
class RecordingHandlers : public IContentHandlerFactory {
public:
    bool IsObjectValid() const override { return true; }
    void CreateContentHandlers(THolder<ISoundCapture>* captureOut, THolder<ISoundPlayer>* playerOut, CallInfo) override
    {
        *captureOut = THolder<ISoundCapture>(capture.Get());
        *playerOut = THolder<ISoundPlayer>(player.Get());
    }

    THolder<ToneCapture> capture{new ToneCapture()};
    THolder<RecordingPlayer> player{new RecordingPlayer()};
};

// One sender's RTP stream towards the call: its own socket, sequence, timestamp and SSRC.
class Stream {
public:
    Stream(const UdpPeer& socket, int payloadType, std::uint32_t ssrc, std::uint16_t firstSequence)
        : socket_(socket), payloadType_(payloadType), ssrc_(ssrc), sequence_(firstSequence)
    {
    }
    void Send(int toPort, const std::vector<std::uint8_t>& payload, bool marker = false)
    {
        ASSERT_TRUE(socket_.SendTo(toPort, mediatest::BuildRtp(payloadType_, sequence_, timestamp_, ssrc_, payload,
                                                                marker)));
        ++sequence_;
        timestamp_ += kPacketSamples;
    }
    // One RFC 2833 event packet; events keep their timestamp and the sequence goes on.
    void SendEvent(int toPort, int event, bool end, unsigned durationSamples)
    {
        ASSERT_TRUE(socket_.SendTo(toPort, mediatest::BuildRtp(payloadType_, sequence_, timestamp_, ssrc_,
                                                                mediatest::EventPayload(event, end, durationSamples))));
        ++sequence_;
    }

private:
    const UdpPeer& socket_;
    int payloadType_;
    std::uint32_t ssrc_;
    std::uint16_t sequence_;
    std::uint32_t timestamp_ = 0;
};

// The payload a codec makes of one packet's samples.
std::vector<std::uint8_t> Encode(const char* codecName, int payloadType, const std::int16_t* pcm)
{
    THolder<IMSRTPCodec> codec = mediatest::MakeCodec(codecName, payloadType);
    std::vector<std::uint8_t> out(2048);
    int bytes = static_cast<int>(out.size());
    EXPECT_TRUE(codec && codec->Encode(pcm, kPacketSamples * 2, out.data(), &bytes) == 0);
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}

Samples Tone(double hz, double amplitude)
{
    return mediatest::ToPcm(mediatest::Mix({{hz, amplitude}}, kPacketsPerPhase * kPacketSamples));
}

// A strong tone at `hz`, with nothing of `absentHz` and of the stranger's digit.
void ExpectOnly(const Samples& samples, double hz, double absentHz)
{
    const double power = mediatest::GoertzelPower(samples, hz);
    EXPECT_GT(power, kToneAmplitude * kToneAmplitude / 4 * 0.8);
    for (double other : {absentHz, 770.0, 1336.0})
        EXPECT_LT(mediatest::GoertzelPower(samples, other), power / 10000) << other << " Hz";
}

class PlainRtpSourcePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        sipPort = testsupport::FreeLocalPort();
        engine = std::make_unique<CallEngineRun>(sipPort);
        ASSERT_TRUE(engine->Started());
        listener = THolder<RecordingCallListener>(new RecordingCallListener(log));
        line = calltest::MakeLine(log, "alice", listener);
        ASSERT_TRUE(line);
        line->SetContentHandlerFactory(THolder<IContentHandlerFactory>(sound.Get()));
        engine->Register("alice@127.0.0.1", calltest::SipLineOf(line));
        for (const UdpPeer* socket : {&firstPort, &secondPort, &otherPort, &otherHost})
            ASSERT_TRUE(socket->Bound());
    }
    void TearDown() override { engine.reset(); }

    // Sends `strangers` and then the PBX's packet `index`, and waits until the call has played it: every
    // stranger's packet came before it on the same socket, so each was handled by then.
    void Batch(int index, const std::function<void()>& strangers, const std::function<void()>& pbx)
    {
        strangers();
        pbx();
        const std::size_t expected = static_cast<std::size_t>(index + 1) * kPacketSamples;
        ASSERT_TRUE(waitUntil([&] { return sound->player->Pcm().size() >= expected; })) << "packet " << index;
        ASSERT_EQ(sound->player->Pcm().size(), expected) << "something else was played by packet " << index;
    }

    // The strangers' part of a batch: a digit tone from another port, RFC 2833 events from there
    // too, noise from the PBX's port on another host, and GSM (payload type 3) from both.
    void SendStrangers(int index, int callPort)
    {
        const Samples digit = mediatest::DtmfTone(kStrangerDigit, kPacketSamples, 8000, 8000);
        toneFromOtherPort.Send(callPort, Encode("PCMU", 0, digit.data()));
        eventsFromOtherPort.SendEvent(callPort, kStrangerEvent, index % 10 == 9,
                                      static_cast<unsigned>(index % 10 + 1) * kPacketSamples);
        std::vector<std::uint8_t> noise(kPacketSamples);
        for (auto& byte : noise)
            byte = static_cast<std::uint8_t>(noiseSource());
        noiseFromOtherHost.Send(callPort, noise);
        Samples loud(kPacketSamples);
        for (auto& sample : loud)
            sample = static_cast<std::int16_t>(static_cast<int>(noiseSource() % 40000) - 20000);
        gsmFromPbxPort.Send(callPort, Encode("GSM", 3, loud.data()));
        gsmFromOtherHost.Send(callPort, Encode("GSM", 3, loud.data()));
    }

    int sipPort = 0;
    std::unique_ptr<CallEngineRun> engine;
    EventLog log;
    THolder<RecordingCallListener> listener;
    THolder<ILine> line;
    THolder<RecordingHandlers> sound{new RecordingHandlers()};
    std::minstd_rand noiseSource{7};

    UdpPeer firstPort;                      // the PBX's media as its INVITE names it
    UdpPeer secondPort;                     // ... and as its re-INVITE names it
    UdpPeer otherPort;                      // the PBX's host, another port
    UdpPeer otherHost{"127.0.0.2", firstPort.Port()}; // the PBX's port, another host
    Stream toneFromOtherPort{otherPort, 0, 0x5151, 100};
    Stream eventsFromOtherPort{otherPort, 101, 0x5151, 30000};
    Stream noiseFromOtherHost{otherHost, 0, 0x7272, 1};
    Stream gsmFromPbxPort{firstPort, 3, 0x3333, 500};
    Stream gsmFromOtherHost{otherHost, 3, 0x3434, 900};
};

TEST_F(PlainRtpSourcePeer, OnlyThePortOfTheSdpIsPlayedAndAReinviteMovesIt)
{
    SippPeer pbx(ScenarioFile("uac_call_moves_media.xml"), 1,
                 {{"user", "alice"}, {"firstPort", std::to_string(firstPort.Port())},
                  {"secondPort", std::to_string(secondPort.Port())}},
                 "127.0.0.1:" + std::to_string(sipPort));
    ASSERT_TRUE(pbx.Ok());
    ASSERT_TRUE(log.WaitFor("Ringing"));
    THolder<ICall> call = log.LastCall();
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->Answer());
    ASSERT_TRUE(log.WaitFor("Established")) << pbx.Messages();
    auto* rtp = dynamic_cast<RTPCallImpl*>(call.Get());
    ASSERT_NE(rtp, nullptr);
    const int callPort = rtp->LocalRtpPort();
    ASSERT_GT(callPort, 0);

    // First the PBX's port of the INVITE, with the strangers around it.
    const Samples first = Tone(kFirstHz, kToneAmplitude);
    Stream pbxFirst(firstPort, 0, 0xA1A1, 1000);
    for (int i = 0; i < kPacketsPerPhase; ++i) {
        SCOPED_TRACE(i);
        // The PBX speaks first: a stranger never comes before the call's source.
        Batch(i, [&] { if (i > 0) SendStrangers(i, callPort); },
              [&] { pbxFirst.Send(callPort, Encode("PCMU", 0, &first[static_cast<std::size_t>(i) * kPacketSamples])); });
        if (HasFatalFailure())
            return;
    }

    // The call's INFO makes the PBX move its media; our audio shows when the move was taken in.
    secondPort.Drain();
    EXPECT_TRUE(call->SendRecordRequest(true));
    ASSERT_TRUE(secondPort.Receive(30000)) << "our audio never reached the new port" << pbx.Messages();

    // Now the new port, a new stream; the old port goes on with its stream and is a stranger now.
    const Samples second = Tone(kSecondHz, kToneAmplitude);
    Stream pbxSecond(secondPort, 0, 0xB2B2, 20000);
    for (int i = 0; i < kPacketsPerPhase; ++i) {
        SCOPED_TRACE(kPacketsPerPhase + i);
        Batch(kPacketsPerPhase + i,
              [&] {
                  pbxFirst.Send(callPort, Encode("PCMU", 0, &first[static_cast<std::size_t>(i) * kPacketSamples]));
                  SendStrangers(kPacketsPerPhase + i, callPort);
              },
              [&] {
                  pbxSecond.Send(callPort, Encode("PCMU", 0, &second[static_cast<std::size_t>(i) * kPacketSamples]));
              });
        if (HasFatalFailure())
            return;
    }

    EXPECT_TRUE(call->Hangup(0));
    ASSERT_TRUE(log.WaitFor("Ended 9"));
    EXPECT_EQ(pbx.Wait(60), 0) << pbx.Output() << pbx.Messages();

    const Samples played = sound->player->Pcm();
    ASSERT_EQ(played.size(), 2u * kPacketsPerPhase * kPacketSamples);
    const auto half = static_cast<std::ptrdiff_t>(played.size() / 2);
    {
        SCOPED_TRACE("before the re-INVITE");
        ExpectOnly(Samples(played.begin(), played.begin() + half), kFirstHz, kSecondHz);
    }
    {
        SCOPED_TRACE("after the re-INVITE");
        ExpectOnly(Samples(played.begin() + half, played.end()), kSecondHz, kFirstHz);
    }
    for (const std::string& event : log.Events())
        EXPECT_EQ(event.rfind("DTMF", 0), std::string::npos) << event;
}

} // namespace
