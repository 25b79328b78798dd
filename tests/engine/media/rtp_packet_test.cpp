/*
 * Checks the RTP packet helpers against hand-built byte layouts: which buffers count as valid,
 * where the payload starts, how long the payload and header extension are, and whether a written
 * header reads back. Each case is a vector of bytes copied into an RtpPacketBuffer whose length is
 * set to the vector's size. Invalid packets must give a null payload and a zero payload length.
 * The header writer is checked through the same readers.
 */
#include "engine/media/RtpPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

RtpPacketBuffer Packet(const std::vector<unsigned char>& bytes)
{
    RtpPacketBuffer packet;
    // Fills the unused tail with 0xEE, so any read past `length` sees non-zero bytes instead of
    // zeros that could pass for a header field.
    std::memset(packet.data, 0xEE, sizeof packet.data);
    std::memcpy(packet.data, bytes.data(), bytes.size());
    packet.length = static_cast<std::int32_t>(bytes.size());
    return packet;
}

// A version 2 header with `extra` bytes after it, byte 0 given.
std::vector<unsigned char> Header(unsigned char byte0, std::size_t extra)
{
    // Every byte after byte 0 starts at zero, so the CSRC count, extension length and padding
    // count are zero unless a case sets them.
    std::vector<unsigned char> bytes(12 + extra, 0);
    bytes[0] = byte0;
    bytes[1] = 0;
    return bytes;
}

struct PacketCase {
    std::string name;
    std::vector<unsigned char> bytes;
    bool valid;
    int payloadOffset; // -1 when invalid
    int payloadLength;
    int extensionLength;
};

std::vector<PacketCase> PacketCases()
{
    std::vector<PacketCase> cases;
    cases.push_back({"12-byte header alone", Header(0x80, 0), true, 12, 0, 0});
    cases.push_back({"11 bytes", Header(0x80, 0), false, -1, 0, 0});
    cases.back().bytes.resize(11);
    cases.push_back({"160-byte payload", Header(0x80, 160), true, 12, 160, 0});
    cases.push_back({"version 1", Header(0x40, 20), false, -1, 0, 0});
    cases.push_back({"version 0", Header(0x00, 20), false, -1, 0, 0});
    cases.push_back({"version 3", Header(0xC0, 20), false, -1, 0, 0});
    // A CSRC count of 3 adds 12 bytes, so the header ends at 24; 12 + 8 = 20 bytes is too short.
    cases.push_back({"CSRC count 3 and 20 bytes", Header(0x83, 8), false, -1, 0, 0});
    cases.push_back({"CSRC count 3 and 24 bytes", Header(0x83, 12), true, 24, 0, 0});
    // Fifteen CSRCs put the header end at 12 + 60 = 72, and 12 + 59 = 71 bytes falls one short;
    // the next case's 76 bytes leave a 4-byte payload at 72.
    cases.push_back({"CSRC count 15 and one byte short", Header(0x8F, 59), false, -1, 0, 0});
    cases.push_back({"CSRC count 15 with payload", Header(0x8F, 64), true, 72, 4, 0});

    // 0x90 sets the extension bit; bytes 14 and 15 hold the extension's word count, high byte
    // first.
    auto extension = [](std::size_t extra, unsigned hi, unsigned lo) {
        auto bytes = Header(0x90, extra);
        bytes[14] = static_cast<unsigned char>(hi);
        bytes[15] = static_cast<unsigned char>(lo);
        return bytes;
    };
    cases.push_back({"extension header cut", Header(0x90, 3), false, -1, 0, 0});
    // The 4-byte extension header alone puts the payload at 16, and 26 bytes in all leave 10 for
    // it.
    cases.push_back({"extension of 0 words", extension(4 + 10, 0, 0), true, 16, 10, 4});
    cases.push_back({"extension of 2 words", extension(4 + 8 + 10, 0, 2), true, 24, 10, 12});
    // The declared 4 + 4 * 0xFFFF = 262144 bytes are still reported as the extension length, even
    // though the packet is invalid.
    cases.push_back({"extension length 0xFFFF", extension(40, 0xFF, 0xFF), false, -1, 0, 4 + 4 * 0xFFFF});

    // 0xA0 sets the padding bit, and the last byte of the packet holds the padding count.
    auto padded = [](std::size_t extra, unsigned char count) {
        auto bytes = Header(0xA0, extra);
        bytes.back() = count;
        return bytes;
    };
    // 20 bytes after the header minus a padding count of 4 leaves a 16-byte payload.
    cases.push_back({"padding of 4", padded(20, 4), true, 12, 16, 0});
    cases.push_back({"padding of the whole payload", padded(20, 20), true, 12, 0, 0});
    cases.push_back({"padding past the payload", padded(20, 21), false, -1, 0, 0});
    cases.push_back({"padding of 255 in a short packet", padded(3, 255), false, -1, 0, 0});
    // With no payload, the count is read from header byte 11; it is zero here, so nothing is cut
    // off.
    cases.push_back({"padding bit on a bare header", padded(0, 0), true, 12, 0, 0});
    return cases;
}

TEST(RtpPacketChecks, TableOfHeaders)
{
    for (const PacketCase& c : PacketCases()) {
        SCOPED_TRACE(c.name);
        const RtpPacketBuffer packet = Packet(c.bytes);
        EXPECT_EQ(IsValidRtpPacket(packet), c.valid);
        if (c.valid) {
            ASSERT_NE(RtpPayload(packet), nullptr);
            EXPECT_EQ(RtpPayload(packet) - packet.data, c.payloadOffset);
        } else {
            EXPECT_EQ(RtpPayload(packet), nullptr);
            EXPECT_EQ(RtpPayloadLength(packet), 0);
        }
        // Runs for valid and invalid cases alike, so invalid ones must also give the table's zero.
        EXPECT_EQ(RtpPayloadLength(packet), c.payloadLength);
        EXPECT_EQ(RtpExtensionLength(packet), c.extensionLength);
    }
}

TEST(RtpPacketChecks, LengthsOutsideTheBufferAreInvalid)
{
    RtpPacketBuffer packet = Packet(Header(0x80, 20));
    // Covers negative lengths, lengths one past the capacity, and the largest int.
    for (int length : {-1, -2048, RtpPacketBuffer::kCapacity + 1, 0x7FFFFFFF}) {
        SCOPED_TRACE(length);
        packet.length = length;
        EXPECT_FALSE(IsValidRtpPacket(packet));
        EXPECT_EQ(RtpPayload(packet), nullptr);
        EXPECT_EQ(RtpExtensionLength(packet), 0);
    }
}

TEST(RtpPacketChecks, PaddingShortensThePayloadByItsCount)
{
    auto bytes = Header(0x80, 24);
    // Gives 24 for the plain packet, so the padded one must give 20.
    const int plain = RtpPayloadLength(Packet(bytes));
    bytes[0] = 0xA0;
    bytes.back() = 4;
    EXPECT_EQ(RtpPayloadLength(Packet(bytes)), plain - 4);
}

TEST(RtpPacketHeader, WrittenFieldsReadBack)
{
    RtpPacketBuffer packet;
    // The payload-type argument carries the top bit too, yet the type reads back as 101 and byte 1
    // holds only the marker and 101.
    WriteRtpHeader(packet, true, 101 | 0x80, 0xBEEF, 0xFFFFFFF0u, 0x01020304u);
    packet.length = 12;
    EXPECT_TRUE(IsValidRtpPacket(packet));
    EXPECT_TRUE(RtpMarker(packet));
    EXPECT_EQ(RtpPayloadType(packet), 101);
    EXPECT_EQ(RtpSequence(packet), 0xBEEF);
    // A timestamp just below the 32-bit wrap must read back unchanged.
    EXPECT_EQ(RtpTimestamp(packet), 0xFFFFFFF0u);
    EXPECT_EQ(RtpSsrc(packet), 0x01020304u);
    // Byte 0 is 0x80: version 2 with no padding, extension or CSRCs.
    EXPECT_EQ(packet.data[0], 0x80);
    EXPECT_EQ(packet.data[1], 0x80 | 101);

    WriteRtpHeader(packet, false, 0, 1, 2, 3);
    EXPECT_FALSE(RtpMarker(packet));
    EXPECT_EQ(packet.data[1], 0);
}

} // namespace
