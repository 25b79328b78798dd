/*
 * Builds and reads STUN Binding messages for the client. The request is a bare header carrying the
 * type, a zero body length and the caller's transaction ID. The parser matches the response type
 * and the transaction ID, then walks the attributes looking for a mapped address. Addresses are
 * returned as sockaddr_in in network byte order.
 */
#include "engine/media/StunMessage.h"

#include "engine/media/NetworkBytes.h"

#include <cstring>

namespace stun {

bool BuildBindingRequest(unsigned char* buffer, std::size_t capacity, const unsigned char* transactionId)
{
    if (capacity < kHeaderSize)
        return false;
    net_bytes::Store16(buffer, kBindingRequest);
    net_bytes::Store16(buffer + 2, 0);
    // The transaction ID goes at offset 4, the same place the parser compares it.
    std::memcpy(buffer + 4, transactionId, kTransactionIdSize);
    return true;
}

namespace {

// family 1 (IPv4), port, address; the XOR form masks both with the magic cookie.
bool ReadAddress(const unsigned char* value, std::size_t length, bool xored, sockaddr_in* out)
{
    // value[1] is the address family: only IPv4 is read, and IPv6 or shorter values are refused.
    if (length < 8 || value[1] != 0x01)
        return false;
    std::uint16_t port = net_bytes::Load16(value + 2);
    std::uint32_t address = net_bytes::Load32(value + 4);
    if (xored) {
        // The port is masked with the cookie's high 16 bits and the address with the whole cookie.
        port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
        address ^= kMagicCookie;
    }
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    out->sin_addr.s_addr = htonl(address);
    return true;
}

} // namespace

ResponseKind ParseBindingResponse(const unsigned char* data, std::size_t length, const unsigned char* transactionId,
                                  sockaddr_in* mapped)
{
    // Data shorter than a header cannot be an answer to us and is ignored rather than ending the
    // wait.
    if (length < kHeaderSize)
        return ResponseKind::NotOurs;
    const std::uint16_t type = net_bytes::Load16(data);
    if ((type != kBindingResponse && type != kBindingErrorResponse) ||
        std::memcmp(data + 4, transactionId, kTransactionIdSize) != 0)
        return ResponseKind::NotOurs;
    // An error response is recognised before its body is checked.
    if (type == kBindingErrorResponse)
        return ResponseKind::Error;
    const std::size_t bodyLength = net_bytes::Load16(data + 2);
    // A body length beyond the received bytes is malformed; bytes past the body are ignored.
    if (kHeaderSize + bodyLength > length)
        return ResponseKind::Malformed;

    const unsigned char* body = data + kHeaderSize;
    bool haveXor = false;
    sockaddr_in xorMapped{};
    std::size_t at = 0;
    while (at + 4 <= bodyLength) {
        const std::uint16_t attribute = net_bytes::Load16(body + at);
        const std::size_t attributeLength = net_bytes::Load16(body + at + 2);
        const std::size_t valueAt = at + 4;
        if (valueAt + attributeLength > bodyLength)
            return ResponseKind::Malformed;
        // A plain mapped address returns at once, even when a XOR-mapped address was already read
        // earlier.
        if (attribute == kMappedAddress)
            return ReadAddress(body + valueAt, attributeLength, false, mapped) ? ResponseKind::Mapped
                                                                               : ResponseKind::Malformed;
        // Only the first readable XOR-mapped address is kept.
        if (attribute == kXorMappedAddress && !haveXor)
            haveXor = ReadAddress(body + valueAt, attributeLength, true, &xorMapped);
        // Attributes are padded to whole 32-bit words.
        at = valueAt + ((attributeLength + 3) & ~static_cast<std::size_t>(3));
    }
    // A response with no usable address attribute is malformed.
    if (!haveXor)
        return ResponseKind::Malformed;
    *mapped = xorMapped;
    return ResponseKind::Mapped;
}

} // namespace stun
