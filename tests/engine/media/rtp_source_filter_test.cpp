/*
 * Checks which RTP packets RtpSourceFilter lets through: those from the source the SDP names,
 * those of negotiated payload types, and, where the SDP source never spoke, a sender learnt after
 * four packets in sequence. Source packs an IPv4 address and port into the 64-bit key the filter
 * compares. Each case sets the expected source and payload types on a fresh filter, then replays
 * its steps in order. An SDP step resets the expected source mid-stream instead of offering a
 * packet, and learning state carries from one Accept to the next.
 */
#include "engine/media/RtpSourceFilter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::uint64_t Source(const char* address, int port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &in.sin_addr);
    return PackedSource(in);
}

const std::uint64_t kSdp = Source("127.0.0.1", 40000);      // what the SDP names
const std::uint64_t kSdpRtcp = Source("127.0.0.1", 40001);  // same host, another port
const std::uint64_t kOtherHost = Source("127.0.0.2", 40000); // same port, another host
const std::uint64_t kNat = Source("127.0.0.3", 61000);       // where a NATed peer really sends from
// This is a host and port unrelated to the SDP, used to break a run or to try to fake one.
const std::uint64_t kStranger = Source("127.0.0.4", 5000);
const std::uint64_t kNewSdp = Source("127.0.0.1", 40100);    // a re-INVITE's new port

// One step: a packet and whether it is played, or (sdp set) the SDP naming a new source.
struct SourceStep {
    std::uint64_t from;
    int payloadType;
    std::uint16_t sequence;
    std::uint32_t ssrc;
    bool played;
    // When set, the step calls SetExpectedSource with from, and the packet fields are ignored.
    bool sdp = false;
};

SourceStep Packet(std::uint64_t from, int payloadType, std::uint16_t sequence, std::uint32_t ssrc, bool played)
{
    return {from, payloadType, sequence, ssrc, played};
}

SourceStep Sdp(std::uint64_t source)
{
    // Only from and the sdp flag matter here.
    return {source, 0, 0, 0, false, true};
}

// A sdpSource of 0 is the packed form of an unusable address, standing for an SDP the filter
// cannot match.
struct SourceCase {
    const char* name;
    std::uint64_t sdpSource;
    std::vector<int> negotiated;
    std::vector<SourceStep> steps;
};

TEST(RtpSourceFilter, PlaysOnlyTheCallsSourceAndNegotiatedTypes)
{
    const std::vector<int> pcmuAndEvents = {0, 101};
    // In the NAT case, kNat's sequences 10, 11 and 12 are dropped and 13 plays. In the gap case,
    // 13 after 11 restarts the count, SSRC 6 restarts it again, and the stranger resets it once
    // more, so 16 to 19 are needed before 19 plays.
    const std::vector<SourceCase> cases = {
        {"the SDP source is played from its first packet", kSdp, pcmuAndEvents,
         {Packet(kSdp, 0, 1, 7, true), Packet(kSdp, 101, 2, 7, true), Packet(kSdp, 0, 9, 7, true)}},
        {"another port, another host or a stranger is never played once the SDP source spoke", kSdp, pcmuAndEvents,
         {Packet(kSdp, 0, 1, 7, true), Packet(kSdpRtcp, 0, 2, 7, false), Packet(kOtherHost, 0, 2, 7, false),
          Packet(kStranger, 101, 1, 9, false), Packet(kStranger, 101, 2, 9, false), Packet(kStranger, 101, 3, 9, false),
          Packet(kStranger, 101, 4, 9, false), Packet(kStranger, 101, 5, 9, false), Packet(kSdp, 0, 3, 7, true)}},
        {"types that were not negotiated are dropped, from the source too", kSdp, pcmuAndEvents,
         {Packet(kSdp, 3, 1, 7, false), Packet(kSdp, 8, 2, 7, false), Packet(kSdp, 13, 3, 7, false),
          Packet(kSdp, 127, 4, 7, false), Packet(kSdp, 0, 5, 7, true)}},
        {"comfort noise is played when negotiated", kSdp, {0, 13, 101},
         {Packet(kSdp, 13, 1, 7, true), Packet(kSdp, 0, 2, 7, true)}},
        {"types above 63 are told apart", kSdp, {0, 101},
         {Packet(kSdp, 100, 1, 7, false), Packet(kSdp, 102, 2, 7, false), Packet(kSdp, 101, 3, 7, true)}},
        {"nothing negotiated: nothing is played", kSdp, {},
         {Packet(kSdp, 0, 1, 7, false), Packet(kSdp, 8, 2, 7, false)}},
        {"a new SSRC from the source keeps playing", kSdp, pcmuAndEvents,
         {Packet(kSdp, 0, 100, 7, true), Packet(kSdp, 0, 5, 8, true), Packet(kSdp, 0, 40000, 9, true)}},
        {"behind NAT: the fourth packet in sequence from one sender locks it", kSdp, pcmuAndEvents,
         {Packet(kNat, 0, 10, 5, false), Packet(kNat, 0, 11, 5, false), Packet(kNat, 0, 12, 5, false),
          Packet(kNat, 0, 13, 5, true), Packet(kNat, 0, 14, 5, true), Packet(kStranger, 0, 1, 9, false),
          Packet(kNat, 0, 20, 6, true)}},
        {"learning runs across the sequence wrap", kSdp, pcmuAndEvents,
         {Packet(kNat, 0, 65534, 5, false), Packet(kNat, 0, 65535, 5, false), Packet(kNat, 0, 0, 5, false),
          Packet(kNat, 0, 1, 5, true)}},
        {"a gap, another SSRC or another sender starts the run again", kSdp, pcmuAndEvents,
         {Packet(kNat, 0, 10, 5, false), Packet(kNat, 0, 11, 5, false), Packet(kNat, 0, 13, 5, false),
          Packet(kNat, 0, 14, 5, false), Packet(kNat, 0, 15, 6, false), Packet(kStranger, 0, 16, 6, false),
          Packet(kNat, 0, 16, 6, false), Packet(kNat, 0, 17, 6, false), Packet(kNat, 0, 18, 6, false),
          Packet(kNat, 0, 19, 6, true)}},
        {"interleaved strangers keep a stranger's run from counting", kSdp, pcmuAndEvents,
         {Packet(kStranger, 0, 1, 9, false), Packet(kNat, 0, 1, 5, false), Packet(kStranger, 0, 2, 9, false),
          Packet(kNat, 0, 2, 5, false), Packet(kStranger, 0, 3, 9, false), Packet(kNat, 0, 3, 5, false),
          Packet(kStranger, 0, 4, 9, false)}},
        {"packets of other types do not count towards learning", kSdp, pcmuAndEvents,
         {Packet(kStranger, 3, 1, 9, false), Packet(kStranger, 3, 2, 9, false), Packet(kStranger, 3, 3, 9, false),
          Packet(kStranger, 3, 4, 9, false), Packet(kStranger, 0, 5, 9, false)}},
        {"the SDP source takes over from a learnt one", kSdp, pcmuAndEvents,
         {Packet(kNat, 0, 1, 5, false), Packet(kNat, 0, 2, 5, false), Packet(kNat, 0, 3, 5, false),
          Packet(kNat, 0, 4, 5, true), Packet(kSdp, 0, 5, 5, true), Packet(kNat, 0, 6, 5, false)}},
        {"an SDP without a usable address leaves learning alone", 0, pcmuAndEvents,
         {Packet(0, 0, 1, 5, false), Packet(kNat, 0, 1, 5, false), Packet(kNat, 0, 2, 5, false),
          Packet(kNat, 0, 3, 5, false), Packet(kNat, 0, 4, 5, true), Packet(kStranger, 0, 5, 5, false)}},
        {"a new SDP port moves the source; the old one is dropped", kSdp, pcmuAndEvents,
         {Packet(kSdp, 0, 1, 7, true), Sdp(kNewSdp), Packet(kSdp, 0, 2, 7, false), Packet(kNewSdp, 0, 3, 7, true),
          Packet(kSdp, 0, 4, 7, false)}},
        {"the same SDP again keeps a learnt source", kSdp, pcmuAndEvents,
         {Packet(kNat, 0, 1, 5, false), Packet(kNat, 0, 2, 5, false), Packet(kNat, 0, 3, 5, false),
          Packet(kNat, 0, 4, 5, true), Sdp(kSdp), Packet(kNat, 0, 5, 5, true), Packet(kStranger, 0, 1, 9, false)}},
        {"a new SDP address forgets a learnt source and learns again", kSdp, pcmuAndEvents,
         {Packet(kNat, 0, 1, 5, false), Packet(kNat, 0, 2, 5, false), Packet(kNat, 0, 3, 5, false),
          Packet(kNat, 0, 4, 5, true), Sdp(kNewSdp), Packet(kNat, 0, 5, 5, false), Packet(kNat, 0, 6, 5, false),
          Packet(kNat, 0, 7, 5, false), Packet(kNat, 0, 8, 5, true)}},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh filter per case keeps a learnt source from leaking into the next case.
        RtpSourceFilter filter;
        filter.SetExpectedSource(c.sdpSource);
        filter.SetPayloadTypes(c.negotiated);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const SourceStep& step = c.steps[i];
            if (step.sdp) {
                filter.SetExpectedSource(step.from);
                continue;
            }
            // The step index in the message points to the failing row of the case.
            EXPECT_EQ(filter.Accept(step.from, step.payloadType, step.sequence, step.ssrc), step.played)
                << "step " << i;
        }
    }
}

TEST(RtpSourceFilter, NewPayloadTypesReplaceTheOldOnes)
{
    RtpSourceFilter filter;
    filter.SetExpectedSource(kSdp);
    filter.SetPayloadTypes({0, 101});
    EXPECT_TRUE(filter.Accept(kSdp, 0, 1, 7));
    // The new list replaces the old one, so 0 and 101 stop playing. The values -1, 128 and 300 lie
    // outside the 7-bit payload type range and must simply have no effect.
    filter.SetPayloadTypes({8, -1, 128, 300});
    EXPECT_FALSE(filter.Accept(kSdp, 0, 2, 7));
    EXPECT_FALSE(filter.Accept(kSdp, 101, 3, 7));
    EXPECT_TRUE(filter.Accept(kSdp, 8, 4, 7));
}

TEST(RtpSourceFilter, PacksOnlyIpv4AddressesWithAPort)
{
    EXPECT_EQ(Source("127.0.0.1", 40000), (std::uint64_t{0x7F000001} << 16) | 40000);
    // Port 0 packs to 0, the value the filter treats as no usable source; the same holds for a
    // non-IPv4 family.
    EXPECT_EQ(Source("127.0.0.1", 0), 0u);
    sockaddr_in notIpv4{};
    notIpv4.sin_family = AF_INET6;
    notIpv4.sin_port = htons(40000);
    EXPECT_EQ(PackedSource(notIpv4), 0u);
}

} // namespace
