/*
 * Decides for each received packet whether the call plays it. The payload type must be one of the
 * negotiated set. The packed source must then equal either the source the SDP expects or the
 * source learnt from kLearnRun in-sequence packets of one SSRC. The setters publish through
 * atomics, and Accept notices a changed expectation by comparing it with the last one it saw.
 */
#include "engine/media/RtpSourceFilter.h"

#include <arpa/inet.h>

// Port 5004 fills the low 16 bits with 5004 and the host-order address sits above them, so two
// sources match only when both address and port match.
std::uint64_t PackedSource(const sockaddr_in& address)
{
    if (address.sin_family != AF_INET || address.sin_port == 0)
        return 0;
    // (address << 16) | port, both in host order.
    return (static_cast<std::uint64_t>(ntohl(address.sin_addr.s_addr)) << 16) | ntohs(address.sin_port);
}

void RtpSourceFilter::SetExpectedSource(std::uint64_t source)
{
    expectedSource.store(source);
}

void RtpSourceFilter::SetPayloadTypes(const std::vector<int>& types)
{
    std::uint64_t bits[2] = {0, 0};
    // Types outside 0..127 are skipped silently, and a duplicate sets the same bit again.
    for (const int type : types) {
        if (type >= 0 && type <= 127)
            bits[type / 64] |= std::uint64_t{1} << (type % 64);
    }
    payloadTypes[0].store(bits[0]);
    payloadTypes[1].store(bits[1]);
}

bool RtpSourceFilter::PayloadTypeAllowed(int payloadType) const
{
    if (payloadType < 0 || payloadType > 127)
        return false;
    // Type 96 reads bit 32 of the second word.
    return (payloadTypes[payloadType / 64].load() >> (payloadType % 64)) & 1;
}

bool RtpSourceFilter::Accept(std::uint64_t source, int payloadType, std::uint16_t sequence, std::uint32_t ssrc)
{
    // A type we did not negotiate counts for nothing, not even towards learning a source.
    if (!PayloadTypeAllowed(payloadType) || source == 0)
        return false;
    const std::uint64_t expected = expectedSource.load();
    // Checked on every packet because the setter runs on another thread: a new SDP source drops
    // the locked source and any run being counted.
    if (expected != seenExpected) {
        seenExpected = expected;
        lockedSource = 0;
        run = 0;
    }
    if (source == expected) {
        lockedSource = source;
        return true;
    }
    // Once a source is locked, only that address and port pass, whatever SSRC or sequence they
    // carry.
    if (lockedSource != 0)
        return source == lockedSource;

    // The sequence comparison wraps, so 65535 followed by 0 still continues a run.
    const bool continues = run > 0 && source == candidate && ssrc == candidateSsrc
                           && sequence == static_cast<std::uint16_t>(candidateSequence + 1);
    if (continues) {
        ++run;
    } else {
        candidate = source;
        candidateSsrc = ssrc;
        run = 1;
    }
    candidateSequence = sequence;
    // With kLearnRun 4, the fourth consecutive packet is the first one accepted and the three
    // before it are dropped.
    if (run < kLearnRun)
        return false;
    lockedSource = source;
    return true;
}
