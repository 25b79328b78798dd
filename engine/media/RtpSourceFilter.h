#pragma once

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <vector>

// Which received plain RTP packets a call plays ("strict RTP"): a stranger who finds the port must
// not put audio, gaps or digits into the call.
//
// A packet must carry a payload type that the SDP negotiated and come from the call's source.
// Packets from the address and port the SDP names are always taken and lock the source to it.
// Until the source is locked (a peer behind NAT sends from another address than it announces),
// the first sender that sends kLearnRun packets of one SSRC in sequence is learnt and locked;
// everything before that is dropped. A new SDP address starts the learning again. The source is
// locked to an address and port, not to an SSRC: a peer may restart its stream with a new one.
//
// Threads: the setters run on the SIP dialog thread; Accept only on the RTP receive thread, which
// alone owns the learning state. Both read the set values through atomics, so the per-packet check
// takes no lock and allocates nothing.
// An IPv4 socket address packed as the filter and the send path keep it; 0 for anything else or port 0.
std::uint64_t PackedSource(const sockaddr_in& address);

class RtpSourceFilter {
public:
    static constexpr int kLearnRun = 4;

    // The source the SDP names (0: none); a change starts the learning again.
    void SetExpectedSource(std::uint64_t source);
    // The negotiated payload types replace the previous ones; nothing is negotiated at first.
    void SetPayloadTypes(const std::vector<int>& types);

    bool Accept(std::uint64_t source, int payloadType, std::uint16_t sequence, std::uint32_t ssrc);

private:
    bool PayloadTypeAllowed(int payloadType) const;

    std::atomic<std::uint64_t> expectedSource{0};
    // Payload types 0..63 and 64..127, one bit each.
    std::atomic<std::uint64_t> payloadTypes[2] = {0, 0};

    // Receive thread only.
    std::uint64_t seenExpected = 0;
    std::uint64_t lockedSource = 0;
    std::uint64_t candidate = 0;
    std::uint32_t candidateSsrc = 0;
    std::uint16_t candidateSequence = 0;
    int run = 0;
};
