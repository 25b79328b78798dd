#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/media/IPacketTransformer.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// libsrtp's session; only the transformer's source knows the library.
struct srtp_ctx_t_;

// The crypto suites a call can negotiate, by their numbers in the line settings and the SDP side.
namespace srtp_suite {
constexpr int kAesCm128HmacSha1_80 = 1;
constexpr int kAesCm128HmacSha1_32 = 2;
} // namespace srtp_suite

// An SRTP master key: 16 bytes of AES key, then 14 bytes of salt.
constexpr int kSrtpMasterKeyLength = 30;

class ISRTPTransformer : public IPacketTransformer {
public:
    // The transformer's 30-byte master key.
    virtual const unsigned char* GetKey() = 0;
    // Packets refused because their authentication tag did not match: on a receiver, what a peer
    // protected with another key than the one it announced.
    virtual std::uint64_t GetAuthFailures() = 0;

protected:
    ~ISRTPTransformer() override = default;
};

// One libsrtp session for one direction. A transformer whose session could not be made (unknown
// suite, no random key, library refused it) is not valid and transforms nothing: its Transform
// answers false, so the receiver drops the packet and the sender does not send it.
class SRTPTransformer : public ISRTPTransformer {
public:
    const unsigned char* GetKey() override;
    std::uint64_t GetAuthFailures() override;
    bool IsObjectValid() const override;

protected:
    enum class Direction { Inbound, Outbound };

    SRTPTransformer() = default;
    ~SRTPTransformer() override;

    // Makes the session over `key`; the object is valid from then on when libsrtp accepted it.
    void CreateSession(Direction direction, int suite);
    // Runs protect or unprotect under the session's lock; false when not valid or libsrtp refused.
    bool Run(Direction direction, unsigned char* packet, int* length);

    unsigned char key[kSrtpMasterKeyLength] = {};

private:
    bool valid = false;
    srtp_ctx_t_* session = nullptr;
    std::atomic<std::uint64_t> authFailures {0};
    // A session is one thread's in normal use; the lock keeps a stray second user from corrupting it.
    std::mutex sessionLock;
};

// Unprotects received packets in place with the key the peer announced.
class SRTPInboundTransformer final : public SRTPTransformer {
public:
    // The key is taken as far as 30 bytes go; a shorter key leaves the rest zero.
    static MTObjects::THolder<ISRTPTransformer> Create(int suite, const unsigned char* keyBytes, int keyLength);

    // False for a packet that fails authentication or the replay check; the length shrinks by the tag.
    bool Transform(unsigned char* packet, int* length) override;

private:
    SRTPInboundTransformer(int suite, const unsigned char* keyBytes, int keyLength);
};

// Protects sent packets in place with a key of its own, drawn from the kernel's random source.
class SRTPOutboundTransformer final : public SRTPTransformer {
public:
    static MTObjects::THolder<ISRTPTransformer> Create(int suite);

    // The buffer needs room for the tag behind the packet (10 bytes for suite 1, 4 for suite 2).
    bool Transform(unsigned char* packet, int* length) override;

private:
    explicit SRTPOutboundTransformer(int suite);
};
