// The codec objects and SRTP transformers on the per-packet path, against the libraries doing the
// same work called directly: spandsp's G.711, libgsm (and spandsp's GSM 06.10), raw libsrtp. A ratio
// near 1 means the engine's wrappers add nothing worth counting.

#include "BenchSignals.h"
#include "BenchTable.h"
#include "RawSrtp.h"
#include "engine/media/CodecFactory.h"
#include "engine/media/IMSRTPCodec.h"
#include "engine/media/MediaFormat.h"
#include "engine/media/SRTPTransformer.h"

#include <gsm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

extern "C" {
#include <spandsp.h>
}

namespace {

using bench::Frame;
using bench::kFrameSamples;
using bench::kFrames;

// Builds the engine's codec the way a call would, from a one-entry format list with the payload
// type, the codec name, an 8000 Hz clock and an empty parameter string.
MTObjects::THolder<IMSRTPCodec> Codec(const char* name, int payloadType)
{
    MTObjects::THolder<IMSRTPCodec> codec;
    GetCodecFactory()->CreateCodec(&codec, MakeFormatList(payloadType, name, 8000, ""));
    return codec;
}

// How far the two encoders agree on the frames: codes that differ, and the largest difference of
// what those codes decode to (both decoded by the reference).
std::string Agreement(const std::vector<std::array<std::uint8_t, kFrameSamples>>& ours,
                      const std::vector<std::array<std::uint8_t, kFrameSamples>>& theirs,
                      MTObjects::THolder<IMSRTPCodec>& codec, g711_state_t* state)
{
    // Three checks over every frame: how many codes differ between the two encoders, the largest
    // gap between what spandsp decodes them to, and whether the engine's decoder matches spandsp's
    // decode of spandsp's own codes.
    int differing = 0;
    int largest = 0;
    bool decodesAlike = true;
    for (std::size_t f = 0; f < ours.size(); ++f) {
        Frame a{}, b{}, c{};
        g711_decode(state, a.data(), ours[f].data(), kFrameSamples);
        g711_decode(state, b.data(), theirs[f].data(), kFrameSamples);
        // Decode takes the output buffer's size in bytes and writes back what it used; G.711 turns
        // each one-byte code into a 16-bit sample, so a frame needs two bytes per sample.
        int bytes = kFrameSamples * 2;
        codec->Decode(theirs[f].data(), kFrameSamples, c.data(), &bytes);
        decodesAlike = decodesAlike && c == b;
        for (int i = 0; i < kFrameSamples; ++i) {
            differing += ours[f][i] != theirs[f][i] ? 1 : 0;
            // For example, if code 0x55 decodes to 8 and the other encoder's code decodes to 24 at
            // the same sample, largest becomes at least 16.
            largest = std::max(largest, std::abs(a[i] - b[i]));
        }
    }
    return std::to_string(differing) + " of " + std::to_string(ours.size() * kFrameSamples) +
           " codes one step apart (<= " + std::to_string(largest) + "); decoders " +
           (decodesAlike ? "agree" : "DIFFER");
}

void G711(bench::Table& table, const std::vector<Frame>& frames, const char* name, int payloadType, int spandspMode)
{
    auto codec = Codec(name, payloadType);
    g711_state_t* state = g711_init(nullptr, spandspMode);
    std::vector<std::array<std::uint8_t, kFrameSamples>> ours(kFrames), theirs(kFrames);
    // Shared by the engine's lambda and the reference lambda, so the rounds walk through the
    // frames together and wrap at kFrames; each lambda writes only its own array at that index.
    std::size_t frame = 0;

    auto oursEncode = [&] {
        int bytes = kFrameSamples;
        // The input length is in bytes (two per 16-bit sample), and the output capacity is one
        // byte per sample.
        codec->Encode(frames[frame].data(), kFrameSamples * 2, ours[frame].data(), &bytes);
        frame = (frame + 1) % kFrames;
    };
    auto spandspEncode = [&] {
        g711_encode(state, theirs[frame].data(), frames[frame].data(), kFrameSamples);
        frame = (frame + 1) % kFrames;
    };
    const auto encode = bench::CompareNsPerOp(oursEncode, spandspEncode, 1);
    table.Row(std::string(name) + " encode, one 20 ms frame", encode.oursNs, encode.referenceNs,
              Agreement(ours, theirs, codec, state));

    Frame decoded{};
    auto oursDecode = [&] {
        int bytes = kFrameSamples * 2;
        // Both decoders read spandsp's codes, so the decode rows compare the same input.
        codec->Decode(theirs[frame].data(), kFrameSamples, decoded.data(), &bytes);
        bench::KeepAlive(decoded.data());
        frame = (frame + 1) % kFrames;
    };
    auto spandspDecode = [&] {
        g711_decode(state, decoded.data(), theirs[frame].data(), kFrameSamples);
        bench::KeepAlive(decoded.data());
        frame = (frame + 1) % kFrames;
    };
    const auto decode = bench::CompareNsPerOp(oursDecode, spandspDecode, 1);
    table.Row(std::string(name) + " decode, one 20 ms frame", decode.oursNs, decode.referenceNs);
    g711_free(state);
}

void Gsm(bench::Table& table, const std::vector<Frame>& frames)
{
    auto codec = Codec("GSM", 3);
    gsm encoder = gsm_create();
    gsm decoder = gsm_create();
    gsm0610_state_t* spandsp = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
    // A GSM 06.10 frame packs to 33 bytes; the engine's and libgsm's outputs are kept apart so
    // they can be compared.
    std::vector<std::array<std::uint8_t, 33>> ours(kFrames), theirs(kFrames);
    // spandsp's encoded bytes go here and are overwritten each time, because its encode is only
    // timed, not compared.
    std::array<std::uint8_t, 33> scratch{};
    std::size_t frame = 0;

    auto oursEncode = [&] {
        int bytes = 33;
        codec->Encode(frames[frame].data(), kFrameSamples * 2, ours[frame].data(), &bytes);
        frame = (frame + 1) % kFrames;
    };
    auto libgsmEncode = [&] {
        // gsm_encode takes a non-const signal pointer, so the const frame data is cast.
        gsm_encode(encoder, const_cast<gsm_signal*>(frames[frame].data()), theirs[frame].data());
        frame = (frame + 1) % kFrames;
    };
    auto spandspEncode = [&] {
        gsm0610_encode(spandsp, scratch.data(), frames[frame].data(), kFrameSamples);
        bench::KeepAlive(scratch.data());
        frame = (frame + 1) % kFrames;
    };
    const auto encode = bench::CompareNsPerOp(oursEncode, libgsmEncode, 1);
    // Both coders ran through the same frames from a fresh state once before their timed rounds;
    // a fresh pair shows whether they turn out the same bytes.
    {
        // A fresh libgsm state and a fresh engine codec are used because the timed rounds have
        // moved both encoders' states an unknown number of frames on.
        gsm check = gsm_create();
        auto fresh = Codec("GSM", 3);
        bool same = true;
        for (int f = 0; f < kFrames; ++f) {
            std::array<std::uint8_t, 33> a{}, b{};
            int bytes = 33;
            fresh->Encode(frames[f].data(), kFrameSamples * 2, a.data(), &bytes);
            gsm_encode(check, const_cast<gsm_signal*>(frames[f].data()), b.data());
            same = same && a == b;
        }
        gsm_destroy(check);
        table.Row("GSM encode, one 20 ms frame (vs libgsm)", encode.oursNs, encode.referenceNs,
                  same ? "same bytes" : "BYTES DIFFER");
    }
    // oursEncode is reused, so the engine's codec carries on from the state the libgsm comparison
    // left it in.
    const auto encodeSpandsp = bench::CompareNsPerOp(oursEncode, spandspEncode, 1);
    table.Row("GSM encode (vs spandsp gsm0610)", encodeSpandsp.oursNs, encodeSpandsp.referenceNs);

    Frame decoded{};
    auto oursDecode = [&] {
        int bytes = kFrameSamples * 2;
        codec->Decode(theirs[frame].data(), 33, decoded.data(), &bytes);
        bench::KeepAlive(decoded.data());
        frame = (frame + 1) % kFrames;
    };
    auto libgsmDecode = [&] {
        // The decoders read libgsm's bytes from theirs; spandsp's encoded bytes were never kept.
        gsm_decode(decoder, theirs[frame].data(), decoded.data());
        bench::KeepAlive(decoded.data());
        frame = (frame + 1) % kFrames;
    };
    auto spandspDecode = [&] {
        // The spandsp state was set up with VoIP packing, the same 33-byte layout libgsm writes,
        // so it can decode libgsm's frames.
        gsm0610_decode(spandsp, decoded.data(), theirs[frame].data(), 33);
        bench::KeepAlive(decoded.data());
        frame = (frame + 1) % kFrames;
    };
    const auto decode = bench::CompareNsPerOp(oursDecode, libgsmDecode, 1);
    table.Row("GSM decode, one 20 ms frame (vs libgsm)", decode.oursNs, decode.referenceNs);
    const auto decodeSpandsp = bench::CompareNsPerOp(oursDecode, spandspDecode, 1);
    table.Row("GSM decode (vs spandsp gsm0610)", decodeSpandsp.oursNs, decodeSpandsp.referenceNs);
    gsm_destroy(encoder);
    gsm_destroy(decoder);
    gsm0610_free(spandsp);
}

// A plain RTP packet of `payload` bytes with the given sequence number.
void PlainPacket(unsigned char* packet, int payload, std::uint16_t sequence)
{
    // The 12 header bytes start at zero, so the marker bit, payload type 0 and the CSRC count stay
    // zero.
    std::memset(packet, 0, 12);
    // RTP version 2, with no padding and no header extension.
    packet[0] = 0x80;
    packet[2] = static_cast<unsigned char>(sequence >> 8);
    packet[3] = static_cast<unsigned char>(sequence);
    // The timestamp moves 160 per packet, e.g. sequence 3 gives 480, written big-endian in bytes 4
    // to 7.
    const std::uint32_t timestamp = sequence * 160u;
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
    // Bytes 8 to 11 are the SSRC, the same for every packet.
    packet[8] = 0x12;
    packet[9] = 0x34;
    packet[10] = 0x56;
    packet[11] = 0x78;
    for (int i = 0; i < payload; ++i)
        packet[12 + i] = static_cast<unsigned char>(i * 13 + 7);
}

void Srtp(bench::Table& table, int suite, int payload)
{
    constexpr int kBatch = 64;
    // Suite 1 names the 80-bit tag; any other value is reported as the 32-bit tag.
    const char* suiteName = suite == 1 ? "80-bit tag" : "32-bit tag";
    const std::string what = std::to_string(payload) + "-byte payload, " + suiteName;

    // Protect: both sessions carry the same key and see the same packets, in the same order.
    auto ours = SRTPOutboundTransformer::Create(suite);
    bench::RawSrtp raw(suite, ours->GetKey(), true);
    // Large enough for a 12-byte header, either payload and either tag.
    unsigned char packet[2048];
    // Each session has its own counter, so each one protects sequence 0, 1, 2 and on in order; the
    // cast wraps it after 65535.
    std::uint32_t oursNext = 0;
    std::uint32_t rawNext = 0;
    auto oursProtect = [&] {
        for (int i = 0; i < kBatch; ++i) {
            PlainPacket(packet, payload, static_cast<std::uint16_t>(oursNext++));
            int length = 12 + payload;
            ours->Transform(packet, &length);
            bench::KeepAlive(packet);
        }
    };
    auto rawProtect = [&] {
        for (int i = 0; i < kBatch; ++i) {
            PlainPacket(packet, payload, static_cast<std::uint16_t>(rawNext++));
            int length = 12 + payload;
            raw.Protect(packet, &length);
            bench::KeepAlive(packet);
        }
    };
    // Each lambda call protects kBatch packets, so kBatch is passed with it and the row reads per
    // packet.
    const auto protect = bench::CompareNsPerOp(oursProtect, rawProtect, kBatch);
    table.Row("protect, " + what, protect.oursNs, protect.referenceNs);

    // Unprotect: one stream protected ahead, replayed into fresh sessions whenever it runs out.
    constexpr int kStream = 65536;
    // The header, the payload and the tag, e.g. 12 + 160 + 10 = 182 bytes with suite 1, or 12 + 33
    // + 4 = 49 with suite 2.
    const int protectedLength = 12 + payload + (suite == 1 ? 10 : 4);
    std::vector<unsigned char> stream(static_cast<std::size_t>(kStream) * protectedLength);
    {
        // A separate sender, so the stream starts at sequence 0 whatever the timed sessions above
        // have already protected.
        bench::RawSrtp sender(suite, ours->GetKey(), true);
        for (int i = 0; i < kStream; ++i) {
            PlainPacket(packet, payload, static_cast<std::uint16_t>(i));
            int length = 12 + payload;
            sender.Protect(packet, &length);
            // Copies the expected protected length, taken from the suite's tag size, rather than
            // the length Protect reports.
            std::memcpy(&stream[static_cast<std::size_t>(i) * protectedLength], packet, protectedLength);
        }
    }
    const unsigned char* key = ours->GetKey();
    auto inbound = SRTPInboundTransformer::Create(suite, key, 30);
    auto rawInbound = std::make_unique<bench::RawSrtp>(suite, key, false);
    int oursAt = 0;
    int rawAt = 0;
    int failures = 0;
    auto oursUnprotect = [&] {
        for (int i = 0; i < kBatch; ++i, ++oursAt) {
            // The stream has 65536 packets, one for each 16-bit sequence number; once it runs out,
            // a new session is created so that each session sees each packet only once.
            if (oursAt == kStream) {
                inbound = SRTPInboundTransformer::Create(suite, key, 30);
                oursAt = 0;
            }
            std::memcpy(packet, &stream[static_cast<std::size_t>(oursAt) * protectedLength], protectedLength);
            int length = protectedLength;
            // failures is shared by both lambdas, so a single total covers the engine's and
            // libsrtp's unprotects.
            failures += inbound->Transform(packet, &length) ? 0 : 1;
        }
    };
    auto rawUnprotect = [&] {
        for (int i = 0; i < kBatch; ++i, ++rawAt) {
            if (rawAt == kStream) {
                rawInbound = std::make_unique<bench::RawSrtp>(suite, key, false);
                rawAt = 0;
            }
            std::memcpy(packet, &stream[static_cast<std::size_t>(rawAt) * protectedLength], protectedLength);
            int length = protectedLength;
            failures += rawInbound->Unprotect(packet, &length) ? 0 : 1;
        }
    };
    const auto unprotect = bench::CompareNsPerOp(oursUnprotect, rawUnprotect, kBatch);
    table.Row("unprotect, " + what, unprotect.oursNs, unprotect.referenceNs,
              failures == 0 ? "all authenticated" : std::to_string(failures) + " FAILED");
}

} // namespace

int main()
{
    std::printf("Codecs and SRTP on the per-packet path: the engine's objects against the libraries called\n"
                "directly on the same frames and packets (fastest of 7 alternating rounds each).\n");
    bench::PrintMachine();
    const auto frames = bench::VoiceLikeFrames();
    bench::Table codecs("Codecs", "ours", "library", "ns per 20 ms frame");
    // 0 and 8 are the static RTP payload types of μ-law and A-law, and each is paired with
    // spandsp's matching mode.
    G711(codecs, frames, "PCMU", 0, G711_ULAW);
    G711(codecs, frames, "PCMA", 8, G711_ALAW);
    Gsm(codecs, frames);
    codecs.Print();

    bench::Table srtp("SRTP", "ours", "libsrtp", "ns per packet");
    // Payloads of 160 bytes (a 20 ms G.711 frame at 8000 Hz) and 33 bytes (a GSM frame), run under
    // both suites.
    for (int suite : {1, 2})
        for (int payload : {160, 33})
            Srtp(srtp, suite, payload);
    srtp.Print();
    return 0;
}
