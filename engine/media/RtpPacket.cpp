/*
 * Reads and writes RTP headers in a packet buffer. The local Layout is the single place that
 * measures a packet: from the fixed 12 bytes, the CSRC count, the extension and the padding it
 * works out where the payload starts and how long it is, checking each step against the length.
 * The validity check, the payload pointer and the payload length are all taken from it. The
 * fixed-field getters read set offsets with no check of their own, so a caller first gets a
 * non-null payload. WriteRtpHeader builds the plain header the send side uses.
 */
#include "engine/media/RtpPacket.h"

#include "engine/media/NetworkBytes.h"

namespace {

// Where Layout left off; headerLength and payloadLength carry meaning only when valid is true.
struct RtpLayout {
    bool valid = false;
    int headerLength = 0; // fixed header, CSRCs and extension
    int payloadLength = 0;
};

// Every offset is checked against the length before the byte behind it is read.
RtpLayout Layout(const RtpPacketBuffer& packet)
{
    RtpLayout layout;
    const int length = packet.length;
    if (length < RtpPacketBuffer::kHeaderSize || length > RtpPacketBuffer::kCapacity)
        return layout;
    const unsigned char* data = packet.data;
    if ((data[0] & 0xC0) != 0x80)
        return layout;
    // Each CSRC adds 4 bytes: for byte 0 = 0x82, the CSRC count is 2 and the header is 12 + 8 = 20
    // bytes.
    int header = RtpPacketBuffer::kHeaderSize + 4 * (data[0] & 0x0F);
    if (length < header)
        return layout;
    if (data[0] & 0x10) {
        if (length < header + 4)
            return layout;
        // Four bytes of extension header, then a word count from its bytes 2-3: 3 words gives 4 +
        // 12 = 16 more bytes.
        header += 4 + 4 * net_bytes::Load16(data + header + 2);
        if (length < header)
            return layout;
    }
    // The last byte is the padding count; the length is already known to be at least 12 here, so
    // length - 1 is inside the packet.
    const int padding = (data[0] & 0x20) ? data[length - 1] : 0;
    if (length < header + padding)
        return layout;
    layout.valid = true;
    layout.headerLength = header;
    layout.payloadLength = length - header - padding;
    return layout;
}

} // namespace

bool IsValidRtpPacket(const RtpPacketBuffer& packet)
{
    return Layout(packet).valid;
}

// Needs only the extension header to be present, not the whole extension the header announces.
int RtpExtensionLength(const RtpPacketBuffer& packet)
{
    const int length = packet.length;
    if (length < RtpPacketBuffer::kHeaderSize || length > RtpPacketBuffer::kCapacity || !(packet.data[0] & 0x10))
        return 0;
    const int at = RtpPacketBuffer::kHeaderSize + 4 * (packet.data[0] & 0x0F);
    if (length < at + 4)
        return 0;
    return 4 + 4 * net_bytes::Load16(packet.data + at + 2);
}

const unsigned char* RtpPayload(const RtpPacketBuffer& packet)
{
    const RtpLayout layout = Layout(packet);
    return layout.valid ? packet.data + layout.headerLength : nullptr;
}

int RtpPayloadLength(const RtpPacketBuffer& packet)
{
    return Layout(packet).payloadLength;
}

// Like the getters below, this reads a fixed offset with no length check.
int RtpPayloadType(const RtpPacketBuffer& packet)
{
    return packet.data[1] & 0x7F;
}

bool RtpMarker(const RtpPacketBuffer& packet)
{
    return (packet.data[1] & 0x80) != 0;
}

std::uint16_t RtpSequence(const RtpPacketBuffer& packet)
{
    return net_bytes::Load16(packet.data + 2);
}

std::uint32_t RtpTimestamp(const RtpPacketBuffer& packet)
{
    return net_bytes::Load32(packet.data + 4);
}

std::uint32_t RtpSsrc(const RtpPacketBuffer& packet)
{
    return net_bytes::Load32(packet.data + 8);
}

void WriteRtpHeader(RtpPacketBuffer& packet, bool marker, int payloadType, std::uint16_t sequence,
                    std::uint32_t timestamp, std::uint32_t ssrc)
{
    // 0x80 is version 2 with the padding bit, the extension bit and the CSRC count all zero, so
    // the payload starts at byte 12.
    packet.data[0] = 0x80;
    packet.data[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    net_bytes::Store16(packet.data + 2, sequence);
    net_bytes::Store32(packet.data + 4, timestamp);
    net_bytes::Store32(packet.data + 8, ssrc);
}
