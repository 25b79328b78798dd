// The audio path between the Skype side (16 kHz) and the engine (8 kHz):
// - signal-to-noise ratio of 16 kHz -> 8 kHz -> 16 kHz through the bridges' own resampling (the
//   real bridge objects over loopback TCP) against the same path through speexdsp's resampler at
//   quality 5, on speech (espeak-ng) and on white noise;
// - latency of a click sent by the Skype side through the engine to a PBX peer that echoes the RTP
//   back, and on to the Skype side again, against the sum of the path's known floors.

#include "BenchTable.h"
#include "GatewayCall.h"
#include "engine/media/MediaEngine.h"
#include "platform/AtomicFile.h"
#include "support/WaitUntil.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;

// The bridge publishes each frame at once, so waits for it poll often; 10 s only a broken setup takes.
constexpr std::chrono::microseconds kFramePoll{50};
constexpr std::chrono::seconds kSetupPatience{10};

bool ReadExactly(int fd, unsigned char* data, std::size_t size)
{
    while (size > 0) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 5000) <= 0)
            return false;
        const ssize_t got = recv(fd, data, size, 0);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void ToWire(const std::int16_t* samples, int count, unsigned char* bytes)
{
    for (int i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<unsigned char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
    }
}

std::int16_t FromWire(const unsigned char* bytes)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

// 16 -> 8 -> 16 kHz through the bridge objects themselves: the Skype side's stream goes into the
// capture bridge over TCP, the engine-side frames it gives are written to the player bridge, whose
// stream comes back over TCP.
Samples ThroughBridges(const Samples& input)
{
    MTObjects::THolder<CSkypeToGateSound> capture(new CSkypeToGateSound());
    MTObjects::THolder<CGateToSkypeSound> player(new CGateToSkypeSound());
    capture->setMuteFlag(0);
    player->setMuteFlag(0);
    const int toCapture = bench::ConnectSkypeSide(capture->port());
    const int fromPlayer = bench::ConnectSkypeSide(player->port());
    if (!testsupport::waitUntil([&] { return capture->hasConnection() && player->hasConnection(); }, kSetupPatience,
                                kFramePoll)) {
        close(toCapture);
        close(fromPlayer);
        return {};
    }
    Samples output;
    unsigned char wire[640];
    std::int16_t frame[160];
    for (std::size_t at = 0; at + 320 <= input.size(); at += 320) {
        ToWire(&input[at], 320, wire);
        send(toCapture, wire, sizeof wire, MSG_NOSIGNAL);
        // The reader thread publishes the frame once both halves are in.
        if (!testsupport::waitUntil([&] { return capture->queuedSamples() >= 160; }, kSetupPatience, kFramePoll))
            break;
        capture->Read(frame, 20, 0);
        player->Write(frame, 20, 0);
        if (!ReadExactly(fromPlayer, wire, sizeof wire))
            break;
        for (int i = 0; i < 320; ++i)
            output.push_back(FromWire(wire + 2 * i));
    }
    close(toCapture);
    close(fromPlayer);
    return output;
}

Samples Resample(const Samples& input, int from, int to, int quality)
{
    int error = 0;
    SpeexResamplerState* state = speex_resampler_init(1, static_cast<spx_uint32_t>(from), static_cast<spx_uint32_t>(to),
                                                      quality, &error);
    Samples output(input.size() * static_cast<std::size_t>(to) / static_cast<std::size_t>(from) + 64);
    auto inLength = static_cast<spx_uint32_t>(input.size());
    auto outLength = static_cast<spx_uint32_t>(output.size());
    speex_resampler_process_int(state, 0, input.data(), &inLength, output.data(), &outLength);
    output.resize(outLength);
    speex_resampler_destroy(state);
    return output;
}

Samples ThroughSpeex(const Samples& input, int quality)
{
    return Resample(Resample(input, 16000, 8000, quality), 8000, 16000, quality);
}

// SNR in dB of `output` against `input`, at the delay (0..600 samples) that matches them best;
// the first and last 0.1 s are left out.
double SnrDb(const Samples& input, const Samples& output, int* bestDelay)
{
    const std::size_t edge = 1600;
    const std::size_t length = std::min(input.size(), output.size());
    if (length < 4 * edge)
        return 0.0;
    double best = -1e300;
    for (int delay = 0; delay <= 600; ++delay) {
        double signal = 0.0;
        double noise = 0.0;
        for (std::size_t i = edge; i + edge + 600 < length; ++i) {
            const double x = input[i];
            const double e = output[i + static_cast<std::size_t>(delay)] - x;
            signal += x * x;
            noise += e * e;
        }
        const double snr = 10.0 * std::log10(signal / std::max(noise, 1e-9));
        if (snr > best) {
            best = snr;
            *bestDelay = delay;
        }
    }
    return best;
}

Samples WhiteNoise(std::size_t count)
{
    Samples noise(count);
    std::uint32_t state = 2463534242u;
    for (auto& x : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        x = static_cast<std::int16_t>(static_cast<int>(state % 16001) - 8000);
    }
    return noise;
}

Samples ReadRaw(const char* path)
{
    std::string bytes;
    platform::readWholeFile(path, bytes, nullptr);
    Samples samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = FromWire(reinterpret_cast<const unsigned char*>(bytes.data()) + 2 * i);
    return samples;
}

void SnrRows(bench::Table& table, const std::string& name, const Samples& input)
{
    int ourDelay = 0;
    int speexDelay = 0;
    int bestDelay = 0;
    const Samples bridged = ThroughBridges(input);
    if (bridged.size() < input.size() / 2) {
        table.Line(name, "FAILED: the bridges did not carry the signal");
        return;
    }
    const double ours = SnrDb(input, bridged, &ourDelay);
    const double speex = SnrDb(input, ThroughSpeex(input, 5), &speexDelay);
    const double speexBest = SnrDb(input, ThroughSpeex(input, 10), &bestDelay);
    char note[160];
    std::snprintf(note, sizeof note, "%+.1f dB; speexdsp at quality 10: %.1f dB; delays %d / %d samples", ours - speex,
                  speexBest, ourDelay, speexDelay);
    table.Row(name, ours, speex, note);
}

// The PBX side of the click test: sends every RTP packet it gets straight back.
class EchoPeer {
public:
    EchoPeer()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = mediatest::Loopback(0);
        socklen_t size = sizeof local;
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
        port = ntohs(local.sin_port);
    }
    ~EchoPeer()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        close(fd);
    }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    void Start(int engineRtpPort)
    {
        thread = std::thread([this, engineRtpPort] {
            const sockaddr_in to = mediatest::Loopback(engineRtpPort);
            unsigned char packet[2048];
            while (!stop) {
                pollfd waiting{fd, POLLIN, 0};
                if (poll(&waiting, 1, 50) <= 0)
                    continue;
                const ssize_t got = recv(fd, packet, sizeof packet, 0);
                if (got > 0)
                    sendto(fd, packet, static_cast<std::size_t>(got), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
        });
    }
    int Port() const { return port; }

private:
    int fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Click latencies in ms: the Skype side writes 10 ms blocks to absolute deadlines, a click at the
// start of a 20 ms frame every half second, and times its return on the player stream.
std::vector<double> ClickLatencies(double seconds)
{
    bench::UseBenchPortRange(4);
    if (!StartMediaEngine())
        return {};
    EchoPeer echo;
    bench::CallEnds ends;
    const unsigned char noKey[30] = {};
    bench::GatewayCall call = bench::MakeGatewayCall({"G.711 (PCMU)", "PCMU", 0, 0}, echo.Port(), noKey, &ends);
    echo.Start(ends.rtpPort);
    const int toCapture = bench::ConnectSkypeSide(ends.capturePort);
    const int fromPlayer = bench::ConnectSkypeSide(ends.playerPort);
    if (!testsupport::waitUntil([&] { return call.Connected(); }, kSetupPatience, kFramePoll)) {
        close(toCapture);
        close(fromPlayer);
        StopMediaEngine();
        return {};
    }

    const int blocks = static_cast<int>(seconds * 100.0);
    std::vector<std::int64_t> sentAt;
    std::vector<std::int64_t> heardAt;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        unsigned char buffer[4096];
        std::int64_t quietSince = 0;
        bool quiet = false;
        while (!done) {
            pollfd waiting{fromPlayer, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            const ssize_t got = recv(fromPlayer, buffer, sizeof buffer & ~std::size_t{1}, 0);
            if (got <= 0)
                break;
            const std::int64_t now = bench::NowNs();
            bool loud = false;
            for (ssize_t i = 0; i + 1 < got; i += 2)
                loud = loud || std::abs(FromWire(buffer + i)) > 4000;
            // A click counts after 200 ms of quiet, so that a repeated frame is not a second click.
            if (loud && quiet && now - quietSince > 200000000)
                heardAt.push_back(now);
            if (loud)
                quiet = false;
            else if (!quiet) {
                quiet = true;
                quietSince = now;
            }
        }
    });
    unsigned char block[320] = {};
    const std::int64_t start = bench::NowNs();
    for (int b = 0; b < blocks; ++b) {
        const std::int64_t deadline = start + static_cast<std::int64_t>(b) * 10000000;
        timespec at{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        std::memset(block, 0, sizeof block);
        const bool click = b % 50 == 0 && b >= 100; // a second of silence first
        if (click) {
            const std::int16_t pulse[8] = {16000, 16000, 16000, 16000, 16000, 16000, 16000, 16000};
            ToWire(pulse, 8, block);
            sentAt.push_back(bench::NowNs());
        }
        send(toCapture, block, sizeof block, MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
    reader.join();
    close(toCapture);
    close(fromPlayer);
    call.call->Close();
    StopMediaEngine();

    std::vector<double> latencies;
    std::size_t h = 0;
    for (const std::int64_t sent : sentAt) {
        while (h < heardAt.size() && heardAt[h] < sent)
            ++h;
        if (h < heardAt.size() && heardAt[h] - sent < 400000000)
            latencies.push_back(static_cast<double>(heardAt[h++] - sent) / 1e6);
    }
    return latencies;
}

} // namespace

int main(int argc, char** argv)
{
    const char* speechPath = nullptr;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            speechPath = argv[i];
    }
    std::printf("The audio path between the Skype side (16 kHz) and the engine (8 kHz).\n");
    bench::PrintMachine();

    bench::Table snr("16 kHz -> 8 kHz -> 16 kHz", "bridges", "speexdsp q5", "SNR in dB against the input");
    if (speechPath) {
        const Samples speech = ReadRaw(speechPath);
        if (speech.size() > 16000)
            SnrRows(snr, "speech (espeak-ng)", speech);
        else
            snr.Line("speech (espeak-ng)", std::string("no speech in ") + speechPath);
    } else {
        snr.Line("speech (espeak-ng)", "not measured: give a 16 kHz s16le raw file (scripts/bench makes one)");
    }
    SnrRows(snr, "white noise (half its power lies above 4 kHz)", WhiteNoise(16000 * 4));
    snr.Print();

    const auto latencies = ClickLatencies(quick ? 6.0 : 15.0);
    // The floors: the rest of the click's 20 ms frame (10 ms: the click opens the frame's first 10 ms
    // block), the wait for the call's next packet slot (0..20 ms, the packet time) and the media
    // timer's tick (0..5 ms). Over a random phase between the Skype side's frames and the slots they
    // add up to 22.5 ms on average and 35 ms at most; the return (echo, decode, 16 kHz write) adds no
    // waiting of its own.
    bench::Table click("Click from the Skype side to an echoing PBX peer and back", "measured", "floors",
                       "ms; floors: rest of frame 10 + packet slot 0..20 + tick 0..5");
    if (latencies.empty()) {
        click.Line("click latency", "FAILED: no click came back");
    } else {
        const std::string count = std::to_string(latencies.size()) + " clicks";
        click.Row("p50 (floors on average)", bench::Percentile(latencies, 50.0), 10.0 + 10.0 + 2.5, count);
        click.Row("max (floors at their largest)", bench::Percentile(latencies, 100.0), 10.0 + 20.0 + 5.0);
        click.Row("min (floors at their smallest)", bench::Percentile(latencies, 0.0), 10.0);
    }
    click.Print();
    return 0;
}
