/*
 * Wraps one libsrtp session per direction. The inbound subclass copies the peer's key and the
 * outbound subclass draws a random key. Both then call CreateSession, which maps the suite to a
 * libsrtp profile, builds a policy over the stored key and marks the object valid only when
 * libsrtp accepts it. Run serialises protect or unprotect on the session and counts authentication
 * failures, and the destructor frees the session and wipes the key.
 */
#include "engine/media/SRTPTransformer.h"

#include "engine/media/SrtpLibrary.h"
#include "platform/RandomBytes.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <openssl/crypto.h>
#include <srtp2/srtp.h>

namespace {

// Any other suite number leaves the transformer invalid.
bool ProfileOf(int suite, srtp_profile_t* profile)
{
    switch (suite) {
    case srtp_suite::kAesCm128HmacSha1_80:
        *profile = srtp_profile_aes128_cm_sha1_80;
        return true;
    case srtp_suite::kAesCm128HmacSha1_32:
        *profile = srtp_profile_aes128_cm_sha1_32;
        return true;
    default:
        return false;
    }
}

} // namespace

bool InitSrtpLibrary()
{
    static std::once_flag once;
    static bool initialised = false;
    // srtp_init runs at most once per process even under concurrent first calls; a failure is
    // remembered and returned by every later call.
    std::call_once(once, [] { initialised = srtp_init() == srtp_err_status_ok; });
    return initialised;
}

SRTPTransformer::~SRTPTransformer()
{
    if (session)
        srtp_dealloc(session);
    // OPENSSL_cleanse is used so that the wipe is not dropped as a dead store.
    OPENSSL_cleanse(key, sizeof key);
}

const unsigned char* SRTPTransformer::GetKey()
{
    return key;
}

bool SRTPTransformer::IsObjectValid() const
{
    return valid;
}

void SRTPTransformer::CreateSession(Direction direction, int suite)
{
    srtp_profile_t profile;
    if (!ProfileOf(suite, &profile) || !InitSrtpLibrary())
        return;

    srtp_policy_t policy;
    // Zeroing leaves every policy field not set below at zero.
    std::memset(&policy, 0, sizeof policy);
    // The ssrc_any types let one session serve whatever SSRC the stream uses in that direction.
    policy.ssrc.type = direction == Direction::Inbound ? ssrc_any_inbound : ssrc_any_outbound;
    // SRTCP takes the RTP rule as well: the engine neither sends nor reads RTCP through it.
    if (srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, profile) != srtp_err_status_ok ||
        srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtcp, profile) != srtp_err_status_ok)
        return;
    policy.key = key;
    policy.next = nullptr;

    srtp_t created = nullptr;
    // On any failure the session stays null and valid stays false, so Run refuses every packet.
    if (srtp_create(&created, &policy) != srtp_err_status_ok || !created)
        return;
    session = created;
    valid = true;
}

bool SRTPTransformer::Run(Direction direction, unsigned char* packet, int* length)
{
    if (!valid || !packet || !length || *length <= 0)
        return false;
    std::lock_guard<std::mutex> guard(sessionLock);
    // Both calls rewrite the buffer in place and update *length: unprotect removes the tag and
    // protect appends it.
    const srtp_err_status_t status =
        direction == Direction::Inbound ? srtp_unprotect(session, packet, length) : srtp_protect(session, packet, length);
    // Only authentication failures are counted; replay and other refusals just return false.
    if (status == srtp_err_status_auth_fail)
        authFailures.fetch_add(1, std::memory_order_relaxed);
    return status == srtp_err_status_ok;
}

std::uint64_t SRTPTransformer::GetAuthFailures() { return authFailures.load(std::memory_order_relaxed); }

MTObjects::THolder<ISRTPTransformer> SRTPInboundTransformer::Create(int suite, const unsigned char* keyBytes,
                                                                    int keyLength)
{
    return MTObjects::THolder<ISRTPTransformer>(new SRTPInboundTransformer(suite, keyBytes, keyLength));
}

SRTPInboundTransformer::SRTPInboundTransformer(int suite, const unsigned char* keyBytes, int keyLength)
{
    // A 20-byte key fills the first 20 bytes and leaves the last 10 zero; bytes past the 30th are
    // ignored.
    if (keyBytes && keyLength > 0)
        std::memcpy(key, keyBytes, static_cast<std::size_t>(std::min(keyLength, kSrtpMasterKeyLength)));
    CreateSession(Direction::Inbound, suite);
}

bool SRTPInboundTransformer::Transform(unsigned char* packet, int* length)
{
    return Run(Direction::Inbound, packet, length);
}

MTObjects::THolder<ISRTPTransformer> SRTPOutboundTransformer::Create(int suite)
{
    return MTObjects::THolder<ISRTPTransformer>(new SRTPOutboundTransformer(suite));
}

SRTPOutboundTransformer::SRTPOutboundTransformer(int suite)
{
    // The key is announced in SDP and guards the call's audio: it must not be guessable, so a
    // transformer without kernel randomness stays invalid rather than use a weaker source.
    if (platform::RandomBytes(key, sizeof key))
        CreateSession(Direction::Outbound, suite);
    else
        OPENSSL_cleanse(key, sizeof key);
}

bool SRTPOutboundTransformer::Transform(unsigned char* packet, int* length)
{
    return Run(Direction::Outbound, packet, length);
}
