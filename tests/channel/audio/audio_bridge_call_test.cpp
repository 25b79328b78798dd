// The audio bridges on a real call of the media engine: the engine finds them through the call, its
// receive thread writes the PBX audio into the player bridge and its timer reads the capture bridge.

#include "channel/audio/GateToSkypeSound.h"
#include "channel/audio/SkypeToGateSound.h"

#include "AudioTestTools.h"
#include "support/ToneAnalysis.h"
#include "SpanDtmfReceiver.h"
#include "engine/api/DtmfEvents.h"
#include "engine/EngineTestObjects.h"
#include "engine/media/MediaEngine.h"
#include "tests/engine/media/MediaTestObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using audiotest::LoopbackAudioClient;
using audiotest::kFramePoll;
using audiotest::Samples;
using testsupport::kPatience;
using testsupport::waitUntil;
using MTObjects::THolder;

TEST(AudioBridgeCall, TheBridgesOfACallAreFoundThroughTheCall)
{
    mediatest::UseTestPortRange();
    THolder<mediatest::TestRtpCall> rtpCall(new mediatest::TestRtpCall);
    THolder<ICall> call(rtpCall.Get());
    EXPECT_EQ(getPlayerBridge(call), nullptr) << "a call without sound objects has no bridges";
    EXPECT_EQ(getCaptureBridge(call), nullptr);
    EXPECT_EQ(getPlayerBridge(THolder<ICall>()), nullptr) << "no call, no bridge";
    EXPECT_EQ(getCaptureBridge(nullptr), nullptr);

    THolder<CGateToSkypeSound> player(new CGateToSkypeSound);
    THolder<CSkypeToGateSound> capture(new CSkypeToGateSound);
    call->SetSoundPlayer(player);
    call->SetSoundCapture(capture);
    EXPECT_EQ(getPlayerBridge(call), player.Get());
    EXPECT_EQ(getCaptureBridge(call), capture.Get());
    getPlayerBridge(call)->setMuteFlag(0);
    getCaptureBridge(call)->setMuteFlag(0);
    EXPECT_EQ(player->muteFlag(), 0);
    EXPECT_EQ(capture->muteFlag(), 0);

    call->SetSoundPlayer(new enginetest::TestSoundPlayer);
    call->SetSoundCapture(new enginetest::TestSoundCapture);
    EXPECT_EQ(getPlayerBridge(call), nullptr) << "another player is not taken for a bridge";
    EXPECT_EQ(getCaptureBridge(call), nullptr);
    rtpCall->Close();
}

constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 8000.0;

// Whether `samples` (at `rate`) hold, somewhere in a stretch of 100 ms, the test tone at its level (within
// 1 dB) with next to nothing else: G.711 and the rate conversions leave far less than 2 % of the power.
bool holdsACleanTone(const Samples& samples, double rate)
{
    const auto window = static_cast<std::size_t>(rate / 10);
    const auto step = static_cast<std::size_t>(rate / kToneHz) * 10;
    for (std::size_t at = 0; at + window <= samples.size(); at += step) {
        const Samples part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                           samples.begin() + static_cast<std::ptrdiff_t>(at + window));
        const double amplitude = mediatest::ToneAmplitude(part, kToneHz, rate);
        const double toneShare = amplitude * amplitude / 2 / std::max(std::pow(mediatest::Rms(part), 2), 1.0);
        if (std::abs(mediatest::Decibels(amplitude / kAmplitude)) < 1.0 && toneShare > 0.98) {
            return true;
        }
    }
    return false;
}

// The Skype client's side of both connections: it sends a continuous 16 kHz tone, 20 ms at a time in real
// time, and keeps everything it receives.
class ToneClient {
public:
    ToneClient(int capturePort, int playerPort) : m_sending(capturePort), m_receiving(playerPort)
    {
        m_sender = std::thread([this] { sendTone(); });
        m_receiver = std::thread([this] { receive(); });
    }
    ~ToneClient()
    {
        m_stop = true;
        m_sender.join();
        // Wakes the receiver out of recv; closing alone would not.
        shutdown(m_receiving.fd(), SHUT_RDWR);
        m_receiver.join();
    }
    ToneClient(const ToneClient&) = delete;
    ToneClient& operator=(const ToneClient&) = delete;

    Samples received()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return audiotest::fromWire(m_bytes);
    }

private:
    void sendTone()
    {
        std::size_t sent = 0;
        auto due = std::chrono::steady_clock::now();
        while (!m_stop) {
            const auto frame = audiotest::toWire(audiotest::sine(kToneHz, 16000.0, kAmplitude, 320, sent));
            if (!m_sending.sendChunked(frame.data(), frame.size(), 319)) {
                return;
            }
            sent += 320;
            due += std::chrono::milliseconds(20);
            // A client that fell behind carries on from now rather than sending a burst.
            due = std::max(due, std::chrono::steady_clock::now() - std::chrono::milliseconds(40));
            std::this_thread::sleep_until(due);
        }
    }

    void receive()
    {
        std::uint8_t buffer[641];
        for (;;) {
            const ssize_t got = recv(m_receiving.fd(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            std::lock_guard<std::mutex> lock(m_lock);
            m_bytes.insert(m_bytes.end(), buffer, buffer + got);
        }
    }

    std::atomic<bool> m_stop{false};
    LoopbackAudioClient m_sending;
    LoopbackAudioClient m_receiving;
    std::thread m_sender;
    std::thread m_receiver;
    std::mutex m_lock;
    audiotest::Bytes m_bytes;
};

// A PBX phone and the gateway's leg of the call, both real calls of the running media engine; the phone
// hears through a recording player.
class AudioBridgeCallThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        mediatest::UseTestPortRange();
        ASSERT_TRUE(StartMediaEngine());
        ASSERT_TRUE(phone->Open("127.0.0.1"));
        ASSERT_TRUE(gateway->Open("127.0.0.1"));
        phone->SetSoundPlayer(phoneEar);
    }
    void TearDown() override
    {
        phone->StopSending();
        gateway->StopSending();
        phone->Close();
        gateway->Close();
        EXPECT_TRUE(StopMediaEngine());
    }

    THolder<mediatest::TestRtpCall> phone{new mediatest::TestRtpCall};
    THolder<mediatest::TestRtpCall> gateway{new mediatest::TestRtpCall};
    THolder<mediatest::RecordingPlayer> phoneEar{new mediatest::RecordingPlayer};
};

// The PBX phone sends a 1 kHz tone in 30 ms packets and the client another in real time; each arrives at
// the other end at its frequency and level, with the engine's packet times of 30 and 40 ms re-framed to and
// from the client's 20 ms.
TEST_F(AudioBridgeCallThreads, AToneCrossesACallBothWaysThroughItsBridges)
{
    phone->SetSoundCapture(new mediatest::ToneCapture(kToneHz, kAmplitude));
    gateway->SetSoundPlayer(new CGateToSkypeSound);
    gateway->SetSoundCapture(new CSkypeToGateSound);

    // As the PBX side does once the call is up.
    CGateToSkypeSound* player = getPlayerBridge(THolder<ICall>(gateway.Get()));
    CSkypeToGateSound* capture = getCaptureBridge(THolder<ICall>(gateway.Get()));
    ASSERT_NE(player, nullptr);
    ASSERT_NE(capture, nullptr);
    player->setMuteFlag(0);
    capture->setMuteFlag(0);

    mediatest::Negotiate(*phone, *gateway, "PCMU", 0, 30);
    mediatest::Negotiate(*gateway, *phone, "PCMU", 0, 40);
    ToneClient client(capture->port(), player->port());
    ASSERT_TRUE(waitUntil([&] { return player->hasConnection() && capture->hasConnection(); }, kPatience, kFramePoll));
    phone->StartSending();
    gateway->StartSending();
    // However slow the machine, somewhere in the stream the tone runs clean for 100 ms.
    EXPECT_TRUE(waitUntil([&] { return holdsACleanTone(client.received(), 16000.0); }, kPatience, kFramePoll))
        << "the client never got the phone's tone";
    EXPECT_TRUE(waitUntil([&] { return holdsACleanTone(phoneEar->Pcm(), 8000.0); }, kPatience, kFramePoll))
        << "the phone never got the client's tone";
}

// A digit the call is asked to send in band (as the call bridge does for a Skype caller's keys) is mixed
// into the audio from the Skype client, and the phone's audio holds a tone that spandsp takes for that digit.
TEST_F(AudioBridgeCallThreads, AnInBandDigitOfTheCallReachesThePhone)
{
    THolder<CSkypeToGateSound> capture(new CSkypeToGateSound);
    capture->setMuteFlag(0);
    gateway->SetSoundCapture(capture);
    mediatest::Negotiate(*gateway, *phone, "PCMU", 0, 20);
    gateway->StartSending();
    ASSERT_TRUE(gateway->QueueDtmfRequest(9, 160, dtmf::kModeInband));
    ASSERT_TRUE(gateway->QueueDtmfRequest(11, 160, dtmf::kModeInband));
    audiotest::DtmfReceiver receiver;
    std::size_t fed = 0;
    std::string digits;
    EXPECT_TRUE(waitUntil([&] {
        const Samples heard = phoneEar->Pcm();
        receiver.feed(Samples(heard.begin() + static_cast<std::ptrdiff_t>(fed), heard.end()));
        fed = heard.size();
        digits += receiver.digits();
        return digits.size() >= 2;
    }, kPatience, kFramePoll));
    EXPECT_EQ(digits, "9#");
}

} // namespace
