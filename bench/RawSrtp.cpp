/*
 * Wraps one libsrtp session for one direction. The constructor copies the 30-byte master key into
 * the object, builds a single policy from the suite's profile for both RTP and RTCP, and keeps the
 * session only when libsrtp creates it, which Valid reports. Protect and Unprotect pass a packet
 * to that session in place and report whether libsrtp accepted it.
 */
#include "RawSrtp.h"

#include "engine/media/SrtpLibrary.h"

#include <cstring>
#include <srtp2/srtp.h>
#include <sys/random.h>

namespace bench {

RawSrtp::RawSrtp(int suite, const unsigned char* key, bool outbound)
{
    InitSrtpLibrary();
    // policy.key below points at this member copy, not at the caller's buffer.
    std::memcpy(masterKey, key, sizeof masterKey);
    // Suite 2 picks the 32-bit tag profile; any other value, 1 included, picks the 80-bit one.
    const srtp_profile_t profile = suite == 2 ? srtp_profile_aes128_cm_sha1_32 : srtp_profile_aes128_cm_sha1_80;
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, profile);
    srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, profile);
    // A wildcard SSRC lets one policy cover any stream in this direction.
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = masterKey;
    policy.next = nullptr;
    srtp_t created = nullptr;
    if (srtp_create(&created, &policy) == srtp_err_status_ok)
        session = created;
}

RawSrtp::~RawSrtp()
{
    if (session)
        srtp_dealloc(session);
}

bool RawSrtp::Protect(unsigned char* packet, int* length)
{
    return srtp_protect(session, packet, length) == srtp_err_status_ok;
}

bool RawSrtp::Unprotect(unsigned char* packet, int* length)
{
    return srtp_unprotect(session, packet, length) == srtp_err_status_ok;
}

void RandomKey(unsigned char* key)
{
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, or fail. The loop keeps asking for the
    // remainder until all 30 bytes are filled.
    while (filled < 30) {
        const ssize_t got = getrandom(key + filled, 30 - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
    }
}

} // namespace bench
