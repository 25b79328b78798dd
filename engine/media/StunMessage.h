#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

// STUN Binding messages (RFC 3489: no change flags, no credentials). The transaction ID is the
// 16 bytes after the 4-byte type and length.
namespace stun {

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kTransactionIdSize = 16;
constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingResponse = 0x0101;
constexpr std::uint16_t kBindingErrorResponse = 0x0111;
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint32_t kMagicCookie = 0x2112A442;

// Writes a Binding Request of kHeaderSize bytes; false when the buffer is too small.
bool BuildBindingRequest(unsigned char* buffer, std::size_t capacity, const unsigned char* transactionId);

enum class ResponseKind {
    NotOurs,   // not a Binding response, or another transaction's: keep waiting
    Malformed, // our transaction, but the message or its address cannot be read
    Error,     // our transaction, answered with a Binding Error Response
    Mapped,    // our transaction with its mapped address
};

// Reads a response to the request with this transaction ID. Every length is checked against the
// datagram; MAPPED-ADDRESS is preferred, XOR-MAPPED-ADDRESS serves when it is the only one.
ResponseKind ParseBindingResponse(const unsigned char* data, std::size_t length, const unsigned char* transactionId,
                                  sockaddr_in* mapped);

} // namespace stun
