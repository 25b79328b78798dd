#pragma once

// SRTP protection for AES_CM_128_HMAC_SHA1_80 and _32 written from RFC 3711 with OpenSSL's AES
// and HMAC: the tests check it against the RFC's own vectors and then hold the engine's packets
// against it. Key derivation rate 0, no MKI.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace srtptest {

using Bytes = std::vector<std::uint8_t>;

struct SessionKeys {
    Bytes encryption; // 16 bytes
    Bytes salt;       // 14 bytes
    Bytes auth;       // 20 bytes
};

// AES-128 in counter mode from a 16-byte initial counter, `length` bytes of keystream.
inline Bytes AesCmKeystream(const Bytes& key, const Bytes& iv, std::size_t length)
{
    Bytes out(length, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data()) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &written, out.data(), static_cast<int>(length)) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || written != static_cast<int>(length))
        throw std::runtime_error("AES-CTR failed");
    return out;
}

// RFC 3711 4.3.1 with key derivation rate 0: x = label at byte 7 XOR the master salt, then AES-CM
// under the master key from x * 2^16.
inline Bytes DeriveKey(const Bytes& masterKey, const Bytes& masterSalt, std::uint8_t label, std::size_t length)
{
    Bytes iv(16, 0);
    for (std::size_t i = 0; i < 14; ++i)
        iv[i] = masterSalt[i];
    iv[7] ^= label;
    return AesCmKeystream(masterKey, iv, length);
}

inline SessionKeys DeriveSessionKeys(const Bytes& masterKey, const Bytes& masterSalt)
{
    return {DeriveKey(masterKey, masterSalt, 0, 16), DeriveKey(masterKey, masterSalt, 2, 14),
            DeriveKey(masterKey, masterSalt, 1, 20)};
}

inline SessionKeys DeriveSessionKeys(const std::uint8_t* master30)
{
    return DeriveSessionKeys(Bytes(master30, master30 + 16), Bytes(master30 + 16, master30 + 30));
}

// Protects a plain RTP packet (12-byte header, no CSRC or extension) with the packet index
// ROC * 65536 + sequence; tagLength 10 for suite 1, 4 for suite 2.
inline Bytes ReferenceProtect(const SessionKeys& keys, const Bytes& rtp, std::uint32_t roc, std::size_t tagLength)
{
    const std::uint64_t index = (static_cast<std::uint64_t>(roc) << 16) | (rtp[2] << 8) | rtp[3];
    Bytes iv(16, 0);
    for (std::size_t i = 0; i < 14; ++i)
        iv[i] = keys.salt[i];
    for (std::size_t i = 0; i < 4; ++i)
        iv[4 + i] ^= rtp[8 + i]; // SSRC
    for (std::size_t i = 0; i < 6; ++i)
        iv[8 + i] ^= static_cast<std::uint8_t>(index >> (40 - 8 * i));
    Bytes out = rtp;
    const Bytes stream = AesCmKeystream(keys.encryption, iv, rtp.size() - 12);
    for (std::size_t i = 12; i < out.size(); ++i)
        out[i] ^= stream[i - 12];

    Bytes authenticated = out;
    for (int i = 0; i < 4; ++i)
        authenticated.push_back(static_cast<std::uint8_t>(roc >> (24 - 8 * i)));
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned macLength = 0;
    if (!HMAC(EVP_sha1(), keys.auth.data(), static_cast<int>(keys.auth.size()), authenticated.data(),
              authenticated.size(), mac.data(), &macLength))
        throw std::runtime_error("HMAC-SHA1 failed");
    out.insert(out.end(), mac.begin(), mac.begin() + static_cast<std::ptrdiff_t>(tagLength));
    return out;
}

} // namespace srtptest
