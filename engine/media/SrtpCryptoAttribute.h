#pragma once

#include "engine/media/IPacketTransformer.h"
#include "engine/media/SRTPTransformer.h"

#include <string>
#include <string_view>

// The SDP side's view of SRTP keys: the value of an "a=crypto" attribute (RFC 4568, inline keys).

// "AES_CM_128_HMAC_SHA1_80" for suite 1, "AES_CM_128_HMAC_SHA1_32" for suite 2, "" for any other.
const char* SrtpSuiteName(int suite);

struct SrtpCryptoAttribute {
    // The attribute's leading number, up to nine digits (0 when it has none).
    int tag = 0;
    int suite = 0;
    unsigned char key[kSrtpMasterKeyLength] = {};
};

// "<tag> <suite name> inline:<Base64 of the 30-byte key>".
std::string FormatCryptoAttribute(int tag, int suite, const unsigned char* key);

// Takes a suite we know (the name with one blank on each side) and the 40 Base64 characters after
// "inline:", which must give exactly 30 bytes; a lifetime after them is ignored. A key that names a key
// index (MKI) is refused: our sessions have none. False, leaving `out` unspecified, for anything else.
bool ParseCryptoAttribute(std::string_view value, SrtpCryptoAttribute* out);

// The master key of a valid SRTP transformer held as a packet transformer; null for anything else.
const unsigned char* SrtpTransformerKey(const MTObjects::THolder<IPacketTransformer>& transformer);
// Packets a valid SRTP transformer refused for their authentication tag; 0 for anything else.
std::uint64_t SrtpAuthFailures(const MTObjects::THolder<IPacketTransformer>& transformer);
