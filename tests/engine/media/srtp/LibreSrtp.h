#pragma once

// libre's SRTP, an implementation independent of libsrtp, as the far end of the interop tests.
// Only this wrapper's source sees libre's headers.

#include <cstdint>
#include <vector>

struct srtp;

namespace srtptest {

class LibreSrtp {
public:
    // suite 1 AES_CM_128_HMAC_SHA1_80, 2 AES_CM_128_HMAC_SHA1_32; a 30-byte master key.
    LibreSrtp(int suite, const std::uint8_t* masterKey);
    ~LibreSrtp();
    LibreSrtp(const LibreSrtp&) = delete;
    LibreSrtp& operator=(const LibreSrtp&) = delete;

    bool Valid() const { return context != nullptr; }
    // In place; false (packet unspecified) when libre refuses.
    bool Protect(std::vector<std::uint8_t>& packet);
    bool Unprotect(std::vector<std::uint8_t>& packet);

private:
    struct srtp* context = nullptr;
};

} // namespace srtptest
