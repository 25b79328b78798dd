/*
 * These tests check DTMF generation at two levels: CDtmfToneMixer on its own, then the tone as it
 * comes out of a CSkypeToGateSound capture bridge. The mixer tests look up each event's frequency
 * pair and measure the level and purity of one second of mixed tone. They also check that mixing
 * saturates instead of wrapping, and that audio passes unchanged after stop or for an unknown
 * event. The bridge tests call StartTone, then read 8 kHz packets, then call StopTone. A separate
 * DtmfReceiver must decode the digit, whether over silence or over voice sent by a loopback
 * client. A muted bridge must deliver nothing.
 */
#include "channel/audio/DtmfToneMixer.h"
#include "channel/audio/SkypeToGateSound.h"

#include "AudioTestTools.h"
#include "support/ToneAnalysis.h"
#include "SpanDtmfReceiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using audiotest::DtmfReceiver;
using audiotest::kFramePoll;
using audiotest::Samples;
using testsupport::kPatience;
using testsupport::waitUntil;

// Indexed by event number, so the characters follow the event order 0 to 15.
constexpr char kDigits[] = "0123456789*#ABCD";

TEST(DtmfToneMixer, SendsTheStandardPairAtTheStandardLevels)
{
    // Events 0 to 15 each need a valid pair. The checks after the loop show that 16 and -1 are
    // refused.
    for (int event = 0; event < 16; ++event) {
        SCOPED_TRACE(kDigits[event]);
        double low = 0.0;
        double high = 0.0;
        ASSERT_TRUE(CDtmfToneMixer::frequencies(event, low, high));
        CDtmfToneMixer mixer;
        mixer.start(event);
        Samples tone(8000, 0); // one second: every DTMF frequency completes whole cycles
        for (std::size_t at = 0; at < tone.size(); at += 160) {
            // Mixing goes in 160-sample pieces, 20 ms at 8 kHz, so the mixer must keep its phase
            // from one call to the next.
            mixer.mixInto(tone.data() + at, 160);
        }
        const double full = 32767.0;
        // The amplitude is taken relative to full scale and converted to decibels, then 3.14 dB is
        // added to compare it with the dBm0 constants, within 0.2 dB.
        EXPECT_NEAR(mediatest::Decibels(mediatest::ToneAmplitude(tone, low, 8000) / full) + 3.14,
                    CDtmfToneMixer::kLowGroupDbm0, 0.2);
        EXPECT_NEAR(mediatest::Decibels(mediatest::ToneAmplitude(tone, high, 8000) / full) + 3.14,
                    CDtmfToneMixer::kHighGroupDbm0, 0.2);
        // Nothing but the pair: its two components carry all the power.
        const double pairPower = (std::pow(mediatest::ToneAmplitude(tone, low, 8000), 2) +
                                  std::pow(mediatest::ToneAmplitude(tone, high, 8000), 2)) /
                                 2.0;
        // A sine of amplitude A has power A²/2, so a ratio above 0.99 leaves under 1% of the power
        // for distortion or other frequencies.
        EXPECT_GT(pairPower / std::pow(mediatest::Rms(tone), 2), 0.99);
    }
    double low = 0.0;
    double high = 0.0;
    EXPECT_FALSE(CDtmfToneMixer::frequencies(16, low, high));
    EXPECT_FALSE(CDtmfToneMixer::frequencies(-1, low, high));
}

TEST(DtmfToneMixer, MixesIntoTheAudioWithoutWrapping)
{
    CDtmfToneMixer mixer;
    mixer.start(1);
    Samples loud(800, 32000);
    mixer.mixInto(loud.data(), static_cast<int>(loud.size()));
    int smallest = 32767;
    for (const std::int16_t s : loud) {
        smallest = std::min<int>(smallest, s);
    }
    // The input is 32000 and the tone is added on top. Saturation keeps every sample near the top,
    // so any value at or below 15000 means a sample overflowed.
    EXPECT_GT(smallest, 32000 - 17000) << "a peak that wrapped around would show as a large negative value";
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 32767);

    mixer.stop();
    Samples quiet(160, 5);
    mixer.mixInto(quiet.data(), 160);
    EXPECT_EQ(quiet, Samples(160, 5)) << "after stop the audio passes untouched";
    // 99 is outside 0 to 15, the range where frequencies() succeeds.
    mixer.start(99);
    mixer.mixInto(quiet.data(), 160);
    EXPECT_EQ(quiet, Samples(160, 5)) << "an unknown event adds no tone";
}

// What the engine's send tick does for an in-band digit: StartTone, a read per packet time for the
// digit's duration, StopTone, then the reads go on.
Samples sendDigit(CSkypeToGateSound& capture, int event, int packetMs, int toneMs, int pauseMs)
{
    Samples out;
    // At 8 kHz, packetMs * 8 samples fill one packet, for example 160 for 20 ms.
    Samples packet(static_cast<std::size_t>(packetMs * 8));
    const auto readFor = [&](int ms) {
        // The loop reads ceil(ms / packetMs) packets: a 180 ms tone takes 9 reads at 20 ms, 6 at
        // 30 ms and 3 at 60 ms.
        for (int done = 0; done < ms; done += packetMs) {
            // The expected return is packetMs * 16, twice the sample count, which is the packet's
            // length in bytes.
            EXPECT_EQ(capture.Read(packet.data(), packetMs, 0), packetMs * 16);
            out.insert(out.end(), packet.begin(), packet.end());
        }
    };
    readFor(pauseMs);
    capture.StartTone(event);
    readFor(toneMs);
    capture.StopTone();
    readFor(pauseMs);
    return out;
}

TEST(CaptureBridgeDtmf, EveryDigitIsDecodedByAnIndependentReceiver)
{
    MTObjects::THolder<CSkypeToGateSound> capture(new CSkypeToGateSound);
    capture->setMuteFlag(0);
    // One bridge serves all 48 digit and packet-size pairs in turn. A fresh receiver for each pair
    // means leftover tone from the pair before would show as an extra digit.
    for (int event = 0; event < 16; ++event) {
        for (const int packetMs : {20, 30, 60}) {
            SCOPED_TRACE(std::string("digit ") + kDigits[event] + ", packet " + std::to_string(packetMs) + " ms");
            DtmfReceiver receiver;
            receiver.feed(sendDigit(*capture, event, packetMs, 180, 120));
            EXPECT_EQ(receiver.digits(), std::string(1, kDigits[event]));
        }
    }
}

TEST(CaptureBridgeDtmf, ADigitOverTheCallersVoiceIsStillDecoded)
{
    MTObjects::THolder<CSkypeToGateSound> capture(new CSkypeToGateSound);
    capture->setMuteFlag(0);
    audiotest::LoopbackAudioClient client(capture->port());
    ASSERT_TRUE(waitUntil([&] { return capture->hasConnection(); }, kPatience, kFramePoll));

    // The caller keeps talking (a 440 Hz hum at about -25 dBm0) while the digit goes out.
    const Samples voice = audiotest::sine(440.0, 16000.0, 2300.0, 16000 * 2);
    // Each 640-byte slice of the wire bytes is one 20 ms frame of 16 kHz samples. 60 frames use
    // 38400 of the 64000 bytes.
    const audiotest::Bytes wire = audiotest::toWire(voice);
    DtmfReceiver receiver;
    Samples packet(160);
    Samples sent;
    for (int frame = 0; frame < 60; ++frame) {
        ASSERT_TRUE(client.sendChunked(wire.data() + frame * 640, 640, 640));
        // The read waits until a full 20 ms frame at 8 kHz has been decoded, so the read gets the
        // client's audio and not a repeat or silence.
        ASSERT_TRUE(waitUntil([&] { return capture->queuedSamples() >= 160; }, kPatience, kFramePoll));
        // The tone covers frames 20 to 29, which is 200 ms of the 1.2 s sent.
        if (frame == 20) {
            capture->StartTone(5);
        }
        if (frame == 30) {
            capture->StopTone();
        }
        ASSERT_EQ(capture->Read(packet.data(), 20, 0), 320);
        sent.insert(sent.end(), packet.begin(), packet.end());
    }
    // Only the first 20 frames are measured, all before the tone, so the 440 Hz level is the voice
    // alone.
    EXPECT_GT(mediatest::ToneAmplitude(Samples(sent.begin(), sent.begin() + 160 * 20), 440.0, 8000), 1500.0)
        << "the voice really was there";
    receiver.feed(sent);
    EXPECT_EQ(receiver.digits(), "5");
}

TEST(CaptureBridgeDtmf, NoToneWithoutARequestOrWhileMuted)
{
    MTObjects::THolder<CSkypeToGateSound> capture(new CSkypeToGateSound);
    Samples packet(160, 77);
    capture->StartTone(3);
    // The bridge was never unmuted, so it starts muted. The read returns 0 and leaves the 77s in
    // place.
    EXPECT_EQ(capture->Read(packet.data(), 20, 0), 0) << "a muted bridge delivers nothing, tone or not";
    EXPECT_EQ(packet, Samples(160, 77));
    capture->StopTone();
    capture->setMuteFlag(0);
    EXPECT_EQ(capture->Read(packet.data(), 20, 0), 320);
    // No client is connected and the tone was stopped, so the unmuted read is plain silence.
    EXPECT_EQ(packet, Samples(160, 0));
}

} // namespace
