/*
 * Secrets are turned into stored text and back. encode seals the text with AES-256-GCM under a key
 * from SecretKeyFile, either the gateway's key or a channel account's key. It writes the prefix,
 * the account with a colon when there is one, and then Base64 of nonce, ciphertext and tag. decode
 * takes the account from the text to choose the key file, and it also accepts text without the
 * prefix as Base64 of UTF-16LE. Failures are logged without the value.
 */
#include "channel/config/PassEncoder.h"

#include "channel/config/SecretKeyFile.h"
#include "common/Base64.h"
#include "common/FileLogger.h"
#include "platform/TextCodec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// A 96-bit nonce, the length GCM takes directly; each seal draws a fresh random one.
constexpr size_t kNonceSize = 12;
// The full 16-byte GCM tag, stored after the ciphertext.
constexpr size_t kTagSize = 16;
// Binds the ciphertext to its form and key, so that a later form cannot be fed to this one's reader: "vt1" for
// the gateway's key, "vt1:<account>" for an account's.
std::string associatedData(const std::string& account)
{
    return account.empty() ? std::string("vt1") : "vt1:" + account;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* bytesOf(std::string& s)
{
    return reinterpret_cast<unsigned char*>(s.data());
}

// nonce || ciphertext || tag, or nothing on a failure of the cipher.
bool seal(const SecretKeyFile::Key& key, const std::string& ad, const std::string& plain, std::string& sealed)
{
    // Sized up front because GCM output is as long as its input: a 5-byte secret gives 12 + 5 + 16
    // = 33 bytes.
    sealed.assign(kNonceSize + plain.size() + kTagSize, '\0');
    unsigned char* nonce = bytesOf(sealed);
    unsigned char* out = nonce + kNonceSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return false;
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    // Every step must succeed in this order. The associated data goes in first with no output,
    // then the plain text, and the length check confirms that all of it was encrypted before the
    // tag is written after it.
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
           EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(ad), static_cast<int>(ad.size())) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), out + len, &tail) == 1 &&
           static_cast<size_t>(len + tail) == plain.size() &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                               out + plain.size()) == 1;
}

// The plain bytes when the tag proves `sealed` was made with `key` and not changed since.
bool unseal(const SecretKeyFile::Key& key, const std::string& ad, const std::string& sealed, std::string& plain)
{
    // decode passes only texts longer than nonce plus tag, so size is the ciphertext's length and
    // cannot wrap.
    const size_t size = sealed.size() - kNonceSize - kTagSize;
    plain.assign(size, '\0');
    const unsigned char* nonce = bytesOf(sealed);
    const unsigned char* in = nonce + kNonceSize;
    // OpenSSL's tag setter takes a non-const pointer but only reads from it.
    std::string tag = sealed.substr(kNonceSize + size);
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(ad), static_cast<int>(ad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, in, static_cast<int>(size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + len, &tail) == 1;
    // On a bad tag the bytes already decrypted are wiped, so nothing unproven leaves the function.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        plain.clear();
    }
    return ok;
}

// The hand-written form: Base64 of UTF-16LE text, read up to its first NUL character.
bool decodeUtf16Base64(const std::string& stored, std::string& plain)
{
    // Decoding is capped at kMaxSecretBytes; a text that does not decode within that cap fails.
    const auto bytes = common::base64DecodeLenient(stored, CPassEncoder::kMaxSecretBytes);
    if (!bytes) return false;
    std::u16string text = platform::leBytesToUtf16(*bytes);
    const auto nul = text.find(u'\0');
    if (nul != std::u16string::npos) text.resize(nul);
    plain = platform::utf16ToUtf8(text);
    return true;
}

// Failures are logged with their reason, never with the value or the secret.
bool encodeFailed(const std::string& reason)
{
    logger()->log(CFileLogger::error, "Secret not stored: %s", reason.c_str());
    return false;
}

bool decodeFailed(const std::string& reason)
{
    logger()->log(CFileLogger::error, "Stored secret could not be decoded: %s", reason.c_str());
    return false;
}

} // namespace

CPassEncoder::CPassEncoder(std::string dataFolder, std::string account)
    : folder_(std::move(dataFolder)), account_(std::move(account))
{
}

CPassEncoder::~CPassEncoder() = default;

std::string CPassEncoder::keyAccountOf(const std::string& stored)
{
    // Without the prefix, or without a colon after it, the text names the gateway's key, which is
    // the empty account.
    if (!std::string_view(stored).starts_with(kPrefix)) return {};
    const size_t colon = stored.find(':', kPrefix.size());
    return colon == std::string::npos ? std::string() : stored.substr(kPrefix.size(), colon - kPrefix.size());
}

bool CPassEncoder::encode(const std::string& plain, std::string& stored) const
{
    stored.clear();
    // An empty secret is stored as empty text, with no key and no nonce.
    if (plain.empty()) return true;
    if (plain.size() > kMaxSecretBytes) {
        return encodeFailed("it is longer than " + std::to_string(kMaxSecretBytes) + " bytes");
    }
    // A channel whose account is not there (yet) has nobody to read its key: the gateway's key seals its secrets
    // until a save finds the account.
    const std::string account =
        SecretKeyFile::isKeyName(account_) && SecretKeyFile::accountUid(account_) ? account_ : std::string();
    SecretKeyFile::Key key;
    std::string error;
    // If the key cannot be had, the encode ends here with its reason logged, and stored stays
    // empty.
    if (!SecretKeyFile(folder_, account).loadOrCreate(key, &error)) return encodeFailed(error);
    std::string sealed;
    if (!seal(key, associatedData(account), plain, sealed)) return encodeFailed("encryption failed");
    // For an account the stored text is the prefix, the account, ':' and the Base64 body; for the
    // gateway's key the account and colon are left out.
    stored = std::string(kPrefix) + (account.empty() ? "" : account + ":") + common::base64Encode(sealed);
    return true;
}

bool CPassEncoder::decode(const std::string& stored, std::string& plain) const
{
    plain.clear();
    if (stored.empty()) return true;
    const std::string tooLong = "it holds more than " + std::to_string(kMaxSecretBytes) + " bytes";
    if (!std::string_view(stored).starts_with(kPrefix)) {
        return decodeUtf16Base64(stored, plain) || decodeFailed(tooLong);
    }
    const std::string account = keyAccountOf(stored);
    // The account must be a valid key name before it is used to find a key file.
    if (!account.empty() && !SecretKeyFile::isKeyName(account)) return decodeFailed("its form is damaged");
    const size_t body = kPrefix.size() + (account.empty() ? 0 : account.size() + 1);
    const auto sealed = common::base64Decode(std::string_view(stored).substr(body));
    // At least one byte of ciphertext is required, which also keeps unseal's size subtraction from
    // wrapping.
    if (!sealed || sealed->size() <= kNonceSize + kTagSize) return decodeFailed("its form is damaged");
    if (sealed->size() > kNonceSize + kMaxSecretBytes + kTagSize) return decodeFailed(tooLong);
    const SecretKeyFile keyFile(folder_, account);
    SecretKeyFile::Key key;
    std::string error;
    // A missing key file and a failed load are logged differently; only a loaded key goes on to
    // unseal.
    switch (keyFile.load(key, &error)) {
    case SecretKeyFile::Status::Loaded: break;
    case SecretKeyFile::Status::Missing: return decodeFailed("there is no secret key [" + keyFile.path() + "]");
    case SecretKeyFile::Status::Failed: return decodeFailed(error);
    }
    // The tag is checked with the same associated data seal used, so a value moved under another
    // account's text fails here.
    return unseal(key, associatedData(account), *sealed, plain) ||
           decodeFailed("it was stored with another key or has been changed");
}
