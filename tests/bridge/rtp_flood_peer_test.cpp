// The PBX floods a bridged call with RTP from the call's own media address (a socket of the test's, which the
// sipp PBX names in its answer): 10 s at 10,000 packets a second. The Skype side gets the audio at real time
// at most, the channel's memory stays flat, the excess is logged as dropped, and the next call is clean.

#include "tests/support/BridgeRig.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavFile.h"

#include "skype/protocol/SkypeProtocol.h"
#include "tests/bridge/BridgeTestValues.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono;
using bridgetest::kPatience;

// The PBX's media socket on 127.0.0.1.
struct MediaSocket {
    MediaSocket()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0
            && getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
            port = ntohs(at.sin_port);
    }
    ~MediaSocket()
    {
        if (fd >= 0)
            close(fd);
    }
    // The address the channel's RTP comes from: that of the first packet to come now. Packets still queued
    // from an earlier call are dropped first.
    bool LearnChannel(seconds guard)
    {
        unsigned char stale[2048];
        while (recv(fd, stale, sizeof stale, MSG_DONTWAIT) >= 0) {
        }
        timeval wait {static_cast<time_t>(guard.count()), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        unsigned char packet[2048];
        socklen_t length = sizeof channel;
        return recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&channel), &length) >= 12;
    }
    int fd = -1;
    int port = 0;
    sockaddr_in channel {};
};

// One PCMU packet of 20 ms.
std::array<unsigned char, 172> rtpPacket(std::uint16_t sequence, std::uint32_t timestamp)
{
    std::array<unsigned char, 172> packet {};
    packet.fill(0xFF); // μ-law silence
    packet[0] = 0x80;
    packet[1] = 0; // PCMU
    packet[2] = static_cast<unsigned char>(sequence >> 8);
    packet[3] = static_cast<unsigned char>(sequence);
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
    packet[8] = 0x12, packet[9] = 0x34, packet[10] = 0x56, packet[11] = 0x78;
    return packet;
}

// The seconds of audio the Skype user's recording holds.
double recordedSeconds(const std::string& file)
{
    const WavAudio audio = ReadWav(file);
    return audio.rate > 0 ? static_cast<double>(audio.samples.size()) / audio.rate : 0.0;
}

TEST(BridgeRtpFlood, AFloodFromTheCallsSourceReachesSkypeAtRealTimeAndTheNextCallIsClean)
{
    MediaSocket media;
    ASSERT_GT(media.port, 0);
    BridgeRig::Options options;
    options.sippPbxScenario = "pbx_answer_media_at.xml";
    options.sippPbxSubstitutions = {{"mediaPort", std::to_string(media.port)}};
    BridgeRig rig(options);
    ASSERT_TRUE(rig.start()) << rig.failure();

    const auto byes = [&] {
        const std::string messages = rig.sippPbx().Messages();
        int n = 0;
        for (auto at = messages.find("BYE sip:"); at != std::string::npos; at = messages.find("BYE sip:", at + 1))
            ++n;
        return n;
    };
    int calls = 0;
    // A call, answered by the PBX; `during` runs while it is up. The seconds from its talking to its end.
    const auto call = [&](const std::string& recording, const std::function<void()>& during) {
        const ProgramResult callIn = rig.skypectl({"call-in", "alice", "--play", "tone:600", "--record", recording});
        EXPECT_EQ(callIn.exitCode, 0) << callIn.err;
        const std::string id = std::to_string(std::stoll(callIn.out));
        EXPECT_EQ(rig.skypectl({"wait", id, std::to_string(skypeproto::kCallInProgress), "--timeout",
                                std::to_string(kPatience)}).exitCode, 0)
            << rig.channelLog();
        const auto talking = steady_clock::now();
        during();
        const double callSeconds = duration<double>(steady_clock::now() - talking).count();
        EXPECT_EQ(rig.skypectl({"hangup", id}).exitCode, 0);
        ++calls;
        // The channel has ended the PBX call too.
        EXPECT_TRUE(waitUntil([&] { return byes() >= calls; }, seconds(kPatience))) << rig.sippPbx().Messages();
        return callSeconds;
    };

    long before = 0;
    long after = 0;
    int sent = 0;
    const std::string flooded = rig.file("flooded.wav");
    const double floodCall = call(flooded, [&] {
        ASSERT_TRUE(media.LearnChannel(seconds(kPatience))) << "no RTP from the channel\n" << rig.channelLog();
        std::this_thread::sleep_for(seconds(1));
        before = residentKb(rig.channelPid());
        // 10,000 packets a second: ten every millisecond.
        const auto start = steady_clock::now();
        for (auto tick = start; tick < start + seconds(10); tick += milliseconds(1)) {
            std::this_thread::sleep_until(tick);
            for (int i = 0; i < 10; ++i, ++sent) {
                const auto packet = rtpPacket(static_cast<std::uint16_t>(sent), static_cast<std::uint32_t>(sent) * 160);
                sendto(media.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&media.channel),
                       sizeof media.channel);
            }
        }
        after = residentKb(rig.channelPid());
    });
    EXPECT_GT(sent, 90000);
    // Real time plus one frame a second, at most.
    const double heard = recordedSeconds(flooded);
    EXPECT_LE(heard, floodCall * (1 + 0.02)) << heard << " s recorded in a call of " << floodCall << " s";
    EXPECT_GE(heard, floodCall * 0.7) << heard << " s recorded in a call of " << floodCall << " s";
    if (kResidentMemoryTellsLeaks) {
        EXPECT_LT(after - before, 2048) << "resident memory grew from " << before << " to " << after << " kB";
    }
    ASSERT_TRUE(waitUntil([&] { return rig.channelLog().find("PBX audio came faster than real time") != std::string::npos; },
                          seconds(kPatience)))
        << rig.channelLog();

    // The next call: the PBX sends at real time; the Skype side hears it at real time, no backlog first.
    const std::string next = rig.file("next.wav");
    const double nextCall = call(next, [&] {
        ASSERT_TRUE(media.LearnChannel(seconds(kPatience)));
        const auto start = steady_clock::now();
        for (int frame = 0; frame < 150; ++frame) {
            std::this_thread::sleep_until(start + milliseconds(20 * frame));
            const auto packet = rtpPacket(static_cast<std::uint16_t>(frame), static_cast<std::uint32_t>(frame) * 160);
            sendto(media.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&media.channel),
                   sizeof media.channel);
        }
    });
    const double nextHeard = recordedSeconds(next);
    EXPECT_LE(nextHeard, nextCall * (1 + 0.02)) << nextHeard << " s recorded in a call of " << nextCall << " s";
    EXPECT_GE(nextHeard, 2.0) << "the next call's audio did not reach the Skype side";
    EXPECT_EQ(rig.stopChannel(), 0);
}

} // namespace
