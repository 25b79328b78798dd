/*
 * Converts between the keys of SRTP transformers and the text of an SDP crypto attribute.
 * Formatting writes the tag, the suite name and the Base64 key. Parsing finds a known suite name,
 * decodes the 40 characters after "inline:" into 30 bytes and refuses a key that names an MKI. The
 * helpers at the end reach the key and failure count of a packet transformer only when it is a
 * valid SRTP one.
 */
#include "engine/media/SrtpCryptoAttribute.h"

#include "common/Base64.h"

#include <charconv>
#include <cstring>
#include <openssl/crypto.h>
#include <optional>

namespace {

constexpr std::string_view kInline = "inline:";
// 30 bytes take exactly 40 Base64 characters, without padding.
constexpr std::size_t kKeyTextLength = 40;

// The attribute's tag: its leading decimal number, at most nine digits; 0 when it has none.
int LeadingTag(std::string_view value)
{
    // Leading blanks are skipped, so "  7 AES..." gives 7. A non-digit start, or a number such as
    // 1234567890 that parses but is above 999999999, gives 0.
    std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return 0;
    int tag = 0;
    const auto [end, error] = std::from_chars(value.data() + start, value.data() + value.size(), tag);
    (void)end;
    return error == std::errc() && tag >= 0 && tag <= 999999999 ? tag : 0;
}

// What follows the key within its key parameter is "|lifetime", "|MKI:length" or both. Our sessions
// carry no key index, so a peer that puts one in every packet could never be understood.
bool NamesKeyIndex(std::string_view afterKey)
{
    // The parameter ends at a blank or semicolon: "|2^20|1:4" has a colon and names an MKI, while
    // "|2^20" alone passes.
    const std::size_t end = afterKey.find_first_of(" \t;");
    const std::string_view parameter = afterKey.substr(0, end);
    return parameter.find(':') != std::string_view::npos;
}

} // namespace

const char* SrtpSuiteName(int suite)
{
    switch (suite) {
    case srtp_suite::kAesCm128HmacSha1_80:
        return "AES_CM_128_HMAC_SHA1_80";
    case srtp_suite::kAesCm128HmacSha1_32:
        return "AES_CM_128_HMAC_SHA1_32";
    default:
        return "";
    }
}

std::string FormatCryptoAttribute(int tag, int suite, const unsigned char* key)
{
    const std::string_view keyBytes(reinterpret_cast<const char*>(key), kSrtpMasterKeyLength);
    // An unknown suite gives an empty name, which leaves two blanks between the tag and "inline:".
    return std::to_string(tag) + " " + SrtpSuiteName(suite) + " " + std::string(kInline) +
           common::base64Encode(keyBytes);
}

bool ParseCryptoAttribute(std::string_view value, SrtpCryptoAttribute* out)
{
    int suite = 0;
    // Suite 1 is tried first, and a name counts only when it stands between blanks.
    for (int candidate : {srtp_suite::kAesCm128HmacSha1_80, srtp_suite::kAesCm128HmacSha1_32}) {
        if (value.find(" " + std::string(SrtpSuiteName(candidate)) + " ") != std::string_view::npos) {
            suite = candidate;
            break;
        }
    }
    if (suite == 0)
        return false;
    const std::size_t inlineAt = value.find(kInline);
    if (inlineAt == std::string_view::npos)
        return false;
    const std::string_view keyText = value.substr(inlineAt + kInline.size());
    // Characters past the 40th hold the lifetime or MKI parameters, which are checked below.
    if (keyText.size() < kKeyTextLength)
        return false;
    std::optional<std::string> keyBytes = common::base64Decode(keyText.substr(0, kKeyTextLength));
    if (!keyBytes)
        return false;
    // The decoded copy is wiped whether or not it is used. out->key is already written when the
    // MKI check then refuses.
    const bool whole = keyBytes->size() == static_cast<std::size_t>(kSrtpMasterKeyLength);
    if (whole)
        std::memcpy(out->key, keyBytes->data(), kSrtpMasterKeyLength);
    OPENSSL_cleanse(keyBytes->data(), keyBytes->size());
    if (!whole || NamesKeyIndex(keyText.substr(kKeyTextLength)))
        return false;
    // The tag and suite are written only once every check has passed.
    out->tag = LeadingTag(value);
    out->suite = suite;
    return true;
}

namespace {

MTObjects::THolder<ISRTPTransformer> srtpOf(const MTObjects::THolder<IPacketTransformer>& transformer)
{
    // An empty holder, a holder that is not an SRTP transformer, or an invalid one all give an
    // empty holder, so the getters answer null or 0.
    auto srtp = MTObjects::THolder<ISRTPTransformer>::DynamicCast(transformer);
    return srtp.IsNullOrInvalid() ? MTObjects::THolder<ISRTPTransformer>() : srtp;
}

} // namespace

const unsigned char* SrtpTransformerKey(const MTObjects::THolder<IPacketTransformer>& transformer)
{
    const auto srtp = srtpOf(transformer);
    return srtp ? srtp->GetKey() : nullptr;
}

std::uint64_t SrtpAuthFailures(const MTObjects::THolder<IPacketTransformer>& transformer)
{
    const auto srtp = srtpOf(transformer);
    return srtp ? srtp->GetAuthFailures() : 0;
}
