#pragma once

// libsrtp called directly, without the engine's transformers: the reference the transformers are
// held against, and the load generator's own protection of the packets it sends.

#include <cstdint>

struct srtp_ctx_t_;

namespace bench {

class RawSrtp {
public:
    // suite 1: AES_CM_128_HMAC_SHA1_80, 2: AES_CM_128_HMAC_SHA1_32; `key` holds 30 bytes.
    RawSrtp(int suite, const unsigned char* key, bool outbound);
    ~RawSrtp();
    RawSrtp(const RawSrtp&) = delete;
    RawSrtp& operator=(const RawSrtp&) = delete;

    bool Valid() const { return session != nullptr; }
    bool Protect(unsigned char* packet, int* length);
    bool Unprotect(unsigned char* packet, int* length);

private:
    srtp_ctx_t_* session = nullptr;
    unsigned char masterKey[30] = {};
};

// Fills 30 bytes of key from the kernel's random source.
void RandomKey(unsigned char* key);

} // namespace bench
