#pragma once

#include <cstdint>

// One RTP packet with its length. The header is read in place: byte 0 holds the version (top two
// bits), the padding bit 0x20, the extension bit 0x10 and the CSRC count; the CSRC list starts at
// byte 12 and an extension header (its length in 32-bit words at its bytes 2-3) follows it.
struct RtpPacketBuffer {
    static constexpr int kCapacity = 2048;
    static constexpr int kHeaderSize = 12;
    // Behind the packet bytes, so that protecting a full packet can append its tag.
    static constexpr int kTrailerRoom = 160;

    std::uint32_t reserved = 0;
    std::int32_t length = 0;
    unsigned char data[kCapacity + kTrailerRoom];
};

// The header checks: a length of at least 12 bytes that also covers the CSRC list, the extension
// and the padding the header announces, and version 2. Nothing past `length` is ever read.
bool IsValidRtpPacket(const RtpPacketBuffer& packet);

// 4 + 4 x the extension's word count when the extension bit is set, else 0; 0 as well when the
// packet is too short to hold the extension header.
int RtpExtensionLength(const RtpPacketBuffer& packet);

// Start of the payload, null for a packet that fails the checks.
const unsigned char* RtpPayload(const RtpPacketBuffer& packet);

// Bytes of payload between the header and the padding; 0 for a packet that fails the checks.
int RtpPayloadLength(const RtpPacketBuffer& packet);

// Fixed header fields; meaningful only for a packet of at least 12 bytes.
int RtpPayloadType(const RtpPacketBuffer& packet);
bool RtpMarker(const RtpPacketBuffer& packet);
std::uint16_t RtpSequence(const RtpPacketBuffer& packet);
std::uint32_t RtpTimestamp(const RtpPacketBuffer& packet);
std::uint32_t RtpSsrc(const RtpPacketBuffer& packet);

// Writes a 12-byte version 2 header without padding, extension or CSRCs; the length is not changed.
void WriteRtpHeader(RtpPacketBuffer& packet, bool marker, int payloadType, std::uint16_t sequence,
                    std::uint32_t timestamp, std::uint32_t ssrc);
