/*
 * Reads and writes the value of an SDES crypto attribute. ParseCrypto finds one of two suite names
 * between blanks, takes a leading integer as the tag and decodes the 40 characters after "inline:"
 * as the key. WriteCrypto rebuilds that form without a lifetime or key index.
 */
#include "engine/sip/SdpCrypto.h"

#include "common/Base64.h"

#include <charconv>

namespace sdp {

const char* SuiteName(int suite)
{
    // Any value other than kSuiteAes32, 0 included, is named as the 80-bit suite.
    return suite == kSuiteAes32 ? "AES_CM_128_HMAC_SHA1_32" : "AES_CM_128_HMAC_SHA1_80";
}

std::optional<CryptoAttribute> ParseCrypto(std::string_view value)
{
    CryptoAttribute crypto;
    // The suite name must sit between blanks anywhere in the value, and the 80 suite is tried
    // first.
    if (value.find(" AES_CM_128_HMAC_SHA1_80 ") != std::string_view::npos)
        crypto.suite = kSuiteAes80;
    else if (value.find(" AES_CM_128_HMAC_SHA1_32 ") != std::string_view::npos)
        crypto.suite = kSuiteAes32;
    else
        return std::nullopt;
    // The tag is the leading integer; one that does not read stays 0.
    std::from_chars(value.data(), value.data() + value.size(), crypto.tag);
    if (crypto.tag < 0 || crypto.tag > 999999999)
        crypto.tag = 0;
    const size_t inlineAt = value.find("inline:");
    if (inlineAt == std::string_view::npos)
        return std::nullopt;
    const std::string_view keyText = value.substr(inlineAt + 7);
    // 30 bytes are exactly 40 Base64 characters; what follows (lifetime, key index) is not used.
    if (keyText.size() < 40)
        return std::nullopt;
    // The key must decode to exactly kCryptoKeyBytes; a decode failure or any other length refuses
    // the value.
    auto key = common::base64Decode(keyText.substr(0, 40));
    if (!key || key->size() != kCryptoKeyBytes)
        return std::nullopt;
    crypto.key = std::move(*key);
    return crypto;
}

std::string WriteCrypto(const CryptoAttribute& crypto)
{
    return std::to_string(crypto.tag) + " " + SuiteName(crypto.suite) + " inline:" + common::base64Encode(crypto.key);
}

} // namespace sdp
