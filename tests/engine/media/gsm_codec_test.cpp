/*
 * Checks GSMCodec against spandsp's GSM 06.10 coder on a fixed, speech-like signal, at 160 samples
 * and 33 bytes per frame. EncodeAll and DecodeAll push whole packets of one or more frames through
 * a codec and join the results, dropping any tail too short for a packet. The tests compare those
 * streams with the reference coder's output. They also compare separate codec objects with one
 * object that serves both directions, either in turn or on two threads. Further tests pin down the
 * size-query and error answers, the silence given for a frame without its signature, and the fixed
 * name, payload type and packet times.
 */
#include "engine/media/GSMCodec.h"

#include "common/MTReferencedTypeBase.h"

#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using MTObjects::THolder;

// One GSM 06.10 frame: 20 ms of audio at the 8000 Hz rate used throughout.
constexpr int frameSamples = 160;
// Size of one encoded frame in the VoIP packing the reference coder is set to.
constexpr int frameBytes = 33;

// Four seconds of voiced, speech-like sound: a gliding pitch with falling harmonics, a syllable-rate
// envelope with pauses, and some noise.
std::vector<short> SpeechLikeAudio(int seconds = 4)
{
    // At 8000 samples per second the default four seconds give 32000 samples, which is 200 whole
    // frames.
    std::vector<short> pcm(static_cast<std::size_t>(8000 * seconds));
    // A fixed seed makes the noise, and so every expected stream, the same on each run.
    std::uint32_t seed = 12345;
    double phase = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        // The pitch glides between 75 and 145 Hz, so no two frames repeat.
        const double pitch = 110.0 + 35.0 * std::sin(2 * M_PI * 0.6 * t);
        // Phase is summed step by step rather than computed from t, so the gliding pitch still
        // gives a continuous waveform.
        phase += 2 * M_PI * pitch / 8000.0;
        double voiced = 0;
        for (int h = 1; h <= 25; ++h)
            voiced += std::sin(h * phase) / h * (1.0 + 0.8 * std::sin(2 * M_PI * h * pitch / 1600.0));
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the generator, scaled by 2^24, give a value in [-0.5, 0.5).
        const double noise = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) - 0.5;
        // A 2.5 Hz sine with its negative half cut to zero gives 0.2 s of sound, then 0.2 s of
        // silence.
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 2.5 * t));
        const double value = (5000.0 * voiced + 1500.0 * noise) * envelope;
        // Clamping before the cast stops peaks of the summed harmonics from wrapping around in the
        // short.
        pcm[i] = static_cast<short>(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
    return pcm;
}

// Owns two spandsp GSM 06.10 states, one for encoding and one for decoding, because each keeps its
// own history between frames. Both states are freed on destruction, and copying is deleted so they
// are never freed twice.
struct SpanDspGsm {
    SpanDspGsm()
        : encoder(gsm0610_init(nullptr, GSM0610_PACKING_VOIP)),
          decoder(gsm0610_init(nullptr, GSM0610_PACKING_VOIP))
    {
    }
    ~SpanDspGsm()
    {
        gsm0610_free(encoder);
        gsm0610_free(decoder);
    }
    SpanDspGsm(const SpanDspGsm&) = delete;
    SpanDspGsm& operator=(const SpanDspGsm&) = delete;

    gsm0610_state_t* encoder;
    gsm0610_state_t* decoder;
};

// The validity check is non-fatal, so a failing test still gets a codec to run against.
THolder<GSMCodec> MakeGsmCodec()
{
    THolder<GSMCodec> codec(new GSMCodec());
    EXPECT_TRUE(codec->IsObjectValid());
    return codec;
}

// Joins the packets into one stream and leaves out samples after the last whole packet. With three
// frames per packet and 32000 samples, 66 packets of 480 samples are encoded and the last 320
// samples are dropped.
std::vector<unsigned char> EncodeAll(GSMCodec& codec, const std::vector<short>& pcm, int framesPerPacket)
{
    std::vector<unsigned char> payload;
    const std::size_t step = static_cast<std::size_t>(frameSamples * framesPerPacket);
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        std::vector<unsigned char> packet(static_cast<std::size_t>(frameBytes * framesPerPacket));
        // outBytes goes in as the buffer capacity and comes back as the number of bytes written.
        int outBytes = static_cast<int>(packet.size());
        // The input length is given in bytes, two per sample.
        EXPECT_EQ(codec.Encode(pcm.data() + at, static_cast<int>(step * 2), packet.data(), &outBytes), 0);
        EXPECT_EQ(outBytes, static_cast<int>(packet.size()));
        payload.insert(payload.end(), packet.begin(), packet.end());
    }
    return payload;
}

// Mirrors EncodeAll: decodes whole packets of 33-byte frames and drops a trailing partial packet.
// Capacity and output size are counted in bytes, two per sample.
std::vector<short> DecodeAll(GSMCodec& codec, const std::vector<unsigned char>& payload, int framesPerPacket)
{
    std::vector<short> pcm;
    const std::size_t step = static_cast<std::size_t>(frameBytes * framesPerPacket);
    for (std::size_t at = 0; at + step <= payload.size(); at += step) {
        std::vector<short> packet(static_cast<std::size_t>(frameSamples * framesPerPacket));
        int outBytes = static_cast<int>(packet.size() * 2);
        EXPECT_EQ(codec.Decode(payload.data() + at, static_cast<int>(step), packet.data(), &outBytes), 0);
        EXPECT_EQ(outBytes, static_cast<int>(packet.size() * 2));
        pcm.insert(pcm.end(), packet.begin(), packet.end());
    }
    return pcm;
}

TEST(GSMCodec, BitExactWithReferenceCoderFrameByFrame)
{
    const std::vector<short> audio = SpeechLikeAudio();
    const int frames = static_cast<int>(audio.size()) / frameSamples;
    // The reference coder runs frame by frame on continuous state, so its streams are what the
    // codec must give whatever the packet size.
    SpanDspGsm reference;
    std::vector<unsigned char> expectedPayload(static_cast<std::size_t>(frames * frameBytes));
    std::vector<short> expectedPcm(audio.size());
    for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(gsm0610_encode(reference.encoder, &expectedPayload[static_cast<std::size_t>(f * frameBytes)],
                                 &audio[static_cast<std::size_t>(f * frameSamples)], frameSamples),
                  frameBytes);
        ASSERT_EQ(gsm0610_decode(reference.decoder, &expectedPcm[static_cast<std::size_t>(f * frameSamples)],
                                 &expectedPayload[static_cast<std::size_t>(f * frameBytes)], frameBytes),
                  frameSamples);
    }
    // The sound is not trivial: the reference decoder gives back something loud.
    EXPECT_GT(*std::max_element(expectedPcm.begin(), expectedPcm.end()), 3000);

    // One frame per packet (20 ms) and three per packet (60 ms) give the same stream.
    for (int framesPerPacket : {1, 3}) {
        SCOPED_TRACE(framesPerPacket);
        auto codec = MakeGsmCodec();
        // With three frames per packet, 200 / 3 gives 66 packets, so 198 frames are used and only
        // that prefix of the expected streams is compared.
        const int packets = frames / framesPerPacket;
        const std::size_t used = static_cast<std::size_t>(packets * framesPerPacket);
        const std::vector<unsigned char> payload = EncodeAll(*codec, audio, framesPerPacket);
        ASSERT_EQ(payload.size(), used * frameBytes);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), expectedPayload.begin()));
        const std::vector<short> pcm = DecodeAll(*codec, payload, framesPerPacket);
        ASSERT_EQ(pcm.size(), used * frameSamples);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), expectedPcm.begin()));
    }
}

// The encoder and decoder inside one object must keep separate state. One encode and one decode
// per frame, interleaved, must match a codec that only encodes and another that only decodes.
TEST(GSMCodec, EncodingAndDecodingOnOneObjectDoNotDisturbEachOther)
{
    const std::vector<short> outgoing = SpeechLikeAudio(2);
    std::vector<short> other = SpeechLikeAudio(3);
    // Dropping the first second leaves samples 8000 to 23999, while outgoing holds samples 0 to
    // 15999, so the two directions carry different audio.
    other.erase(other.begin(), other.begin() + 8000); // a different stream for the other direction

    auto encodeOnly = MakeGsmCodec();
    auto decodeOnly = MakeGsmCodec();
    const std::vector<unsigned char> incoming = EncodeAll(*MakeGsmCodec(), other, 1);
    const std::vector<unsigned char> expectedPayload = EncodeAll(*encodeOnly, outgoing, 1);
    const std::vector<short> expectedPcm = DecodeAll(*decodeOnly, incoming, 1);

    // As a call uses it: a packet sent, a packet received, in turn.
    auto both = MakeGsmCodec();
    std::vector<unsigned char> payload;
    std::vector<short> pcm;
    const std::size_t frames = outgoing.size() / frameSamples;
    for (std::size_t f = 0; f < frames; ++f) {
        unsigned char packet[frameBytes];
        int outBytes = frameBytes;
        ASSERT_EQ(both->Encode(&outgoing[f * frameSamples], frameSamples * 2, packet, &outBytes), 0);
        payload.insert(payload.end(), packet, packet + frameBytes);
        short samples[frameSamples];
        outBytes = sizeof samples;
        ASSERT_EQ(both->Decode(&incoming[f * frameBytes], frameBytes, samples, &outBytes), 0);
        pcm.insert(pcm.end(), samples, samples + frameSamples);
    }
    EXPECT_EQ(payload, expectedPayload);
    EXPECT_EQ(pcm, expectedPcm);
}

// A call encodes on the media timer thread and decodes on the RTP receive thread, with one object.
TEST(GSMCodecThreads, EncoderAndDecoderThreadsOnOneObject)
{
    const std::vector<short> outgoing = SpeechLikeAudio(2);
    // The incoming stream has 150 frames and outgoing has 100, so the receiver keeps running after
    // the sender stops.
    const std::vector<unsigned char> incoming = EncodeAll(*MakeGsmCodec(), SpeechLikeAudio(3), 1);
    const std::vector<unsigned char> expectedPayload = EncodeAll(*MakeGsmCodec(), outgoing, 1);
    const std::vector<short> expectedPcm = DecodeAll(*MakeGsmCodec(), incoming, 1);

    auto shared = MakeGsmCodec();
    std::vector<unsigned char> payload;
    std::vector<short> pcm;
    // Both threads capture by reference; the joins come before the results are read, so both
    // writes are finished before the checks.
    std::thread sender([&] { payload = EncodeAll(*shared, outgoing, 1); });
    std::thread receiver([&] { pcm = DecodeAll(*shared, incoming, 1); });
    sender.join();
    receiver.join();
    EXPECT_EQ(payload, expectedPayload);
    EXPECT_EQ(pcm, expectedPcm);
}

// A capacity of zero asks for the output size: the size comes back as the result and outBytes ends
// at zero. Input that is not whole frames, or a capacity that is too small, fails with outBytes at
// zero. A size query on partial frames answers 0.
TEST(GSMCodec, SizesAndErrors)
{
    auto codec = MakeGsmCodec();
    std::vector<short> pcm(640, 100);
    // The capacity in each case, not the buffer size, is what sets the limit.
    std::vector<unsigned char> payload(80, 0xAA);
    std::vector<short> decoded(400, 7);

    struct Case {
        const char* name;
        bool encode;
        int inputBytes;
        int capacity;
        int result;
        int outBytes;
    };
    const Case cases[] = {
        {"two frames", true, 640, 80, 0, 66},
        {"exact capacity", true, 320, 33, 0, 33},
        {"not whole frames", true, 600, 80, IMSRTPCodec::encodeFailed, 0},
        {"short capacity", true, 640, 65, IMSRTPCodec::encodeFailed, 0},
        {"size only", true, 640, 0, 66, 0},
        {"size of partial frames", true, 600, 0, 0, 0},
        {"decode two frames", false, 66, 800, 0, 640},
        {"decode partial frame", false, 34, 800, IMSRTPCodec::decodeFailed, 0},
        {"decode short capacity", false, 66, 639, IMSRTPCodec::decodeFailed, 0},
        {"decode size only", false, 66, 0, 640, 0},
        {"decode size of partial frames", false, 34, 0, 0, 0},
    };
    // Two frames in one 66-byte packet, used as input for the decode cases; the 34-byte cases cut
    // off inside the second frame.
    const std::vector<unsigned char> frames = EncodeAll(*MakeGsmCodec(), std::vector<short>(320, 100), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int outBytes = c.capacity;
        if (c.encode)
            EXPECT_EQ(codec->Encode(pcm.data(), c.inputBytes, payload.data(), &outBytes), c.result);
        else
            EXPECT_EQ(codec->Decode(frames.data(), c.inputBytes, decoded.data(), &outBytes), c.result);
        EXPECT_EQ(outBytes, c.outBytes);
    }
    // Null output and null outBytes also act as a size query.
    EXPECT_EQ(codec->Encode(pcm.data(), 640, nullptr, nullptr), 66);
    EXPECT_EQ(codec->GetEncodedLength(pcm.data(), 640), 66);
    EXPECT_EQ(codec->GetDecodedLength(payload.data(), 34), 0);
    // 33 bytes is one whole frame, giving 160 samples or 320 bytes; 34 bytes is not a whole number
    // of frames and gives 0.
    EXPECT_EQ(codec->GetDecodedLength(payload.data(), 33), 320);
}

// Decoding still succeeds when a frame lacks its signature; that frame's 160 samples come out as
// zeros.
TEST(GSMCodec, FrameWithoutSignatureDecodesAsSilence)
{
    auto codec = MakeGsmCodec();
    std::vector<unsigned char> payload = EncodeAll(*MakeGsmCodec(), SpeechLikeAudio(1), 2);
    // Keeps the first packet only: frames 0 and 1, in bytes 0 to 65.
    payload.resize(66);
    payload[33] = 0x00; // the second frame loses its 0xD signature
    // Filled with 1234, so any zeros can only have come from the decoder.
    std::vector<short> pcm(320, 1234);
    int outBytes = 640;
    ASSERT_EQ(codec->Decode(payload.data(), 66, pcm.data(), &outBytes), 0);
    EXPECT_EQ(outBytes, 640);
    EXPECT_TRUE(std::all_of(pcm.begin() + 160, pcm.end(), [](short s) { return s == 0; }));
}

TEST(GSMCodec, FixedIdentity)
{
    auto codec = MakeGsmCodec();
    EXPECT_STREQ(codec->GetName(), "GSM");
    // 3 is the static RTP payload type for GSM, and the alias equals it.
    EXPECT_EQ(codec->GetPayLoadID(), 3);
    EXPECT_EQ(codec->GetAliasID(), 3);
    EXPECT_EQ(codec->MinPacketTime(), 20);
    // 20 and 60 ms are one and three frames per packet, the two packet sizes the first test uses.
    EXPECT_EQ(codec->MaxPacketTime(), 60);
}

} // namespace
