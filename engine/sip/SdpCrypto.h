#pragma once

#include <optional>
#include <string>
#include <string_view>

// The SDES "crypto" attribute of an RTP/SAVP medium: "<tag> <suite> inline:<base64 key>[|lifetime|mki]".
namespace sdp {

inline constexpr int kSuiteAes80 = 1; // AES_CM_128_HMAC_SHA1_80
inline constexpr int kSuiteAes32 = 2; // AES_CM_128_HMAC_SHA1_32
inline constexpr size_t kCryptoKeyBytes = 30;

struct CryptoAttribute {
    int tag = 0;
    int suite = 0;
    std::string key; // 30 bytes: master key and salt
};

// Nothing when the value names neither suite, has no key, or its key does not decode to 30 bytes.
std::optional<CryptoAttribute> ParseCrypto(std::string_view value);
std::string WriteCrypto(const CryptoAttribute& crypto);
const char* SuiteName(int suite);

} // namespace sdp
