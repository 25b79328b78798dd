/*
 * Wraps a libre SRTP context as a test peer that protects or unprotects whole packets in place.
 * Suite 1 selects AES-CM-128 with an 80-bit HMAC-SHA1 tag and suite 2 the 32-bit tag; any other
 * suite returns before allocating. Run refuses a missing context, copies the packet into a fresh
 * mbuf, applies the transform, and copies the result back only on success.
 */
#include "LibreSrtp.h"

extern "C" {
#include <re_types.h>
#include <re_mbuf.h>
#include <re_mem.h>
#include <re_srtp.h>
}

namespace srtptest {

namespace {

using Transform = int (*)(struct srtp*, struct mbuf*);

bool Run(struct srtp* context, std::vector<std::uint8_t>& packet, Transform transform)
{
    if (!context)
        return false;
    struct mbuf* buffer = mbuf_alloc(packet.size() + 64);
    if (!buffer)
        return false;
    bool ok = mbuf_write_mem(buffer, packet.data(), packet.size()) == 0;
    if (ok) {
        // The write leaves pos at the end, so it is rewound for the transform to read from the
        // start.
        buffer->pos = 0;
        ok = transform(context, buffer) == 0;
    }
    if (ok)
        packet.assign(buffer->buf, buffer->buf + buffer->end);
    mem_deref(buffer);
    return ok;
}

} // namespace

LibreSrtp::LibreSrtp(int suite, const std::uint8_t* masterKey)
{
    const enum srtp_suite libreSuite = suite == 1 ? SRTP_AES_CM_128_HMAC_SHA1_80 : SRTP_AES_CM_128_HMAC_SHA1_32;
    if (suite != 1 && suite != 2)
        return;
    if (srtp_alloc(&context, libreSuite, masterKey, 30, 0) != 0)
        context = nullptr;
}

LibreSrtp::~LibreSrtp()
{
    mem_deref(context);
}

bool LibreSrtp::Protect(std::vector<std::uint8_t>& packet)
{
    return Run(context, packet, srtp_encrypt);
}

bool LibreSrtp::Unprotect(std::vector<std::uint8_t>& packet)
{
    return Run(context, packet, srtp_decrypt);
}

} // namespace srtptest
