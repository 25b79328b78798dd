#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What an RTP session reads from its line's parameters; the call fills it from the line each time
// the session asks. Defaults are those of a new line.
struct MediaLineParams {
    // false: the local address is the STUN-mapped one and sockets are opened through STUN.
    bool skipPublicAddressCheck = true;
    // host, optionally ":" and a port
    std::string stunServer;
    bool levelMetering = false;
    // Bit 4: RFC 2833 telephone events are offered and accepted.
    std::int32_t dtmfModes = 4;
    std::int32_t telephoneEventPayload = 101;
    // Allowed codec names in order of preference; empty allows every codec.
    std::vector<std::string> codecs;
    // Crypto suites to offer: 1 AES_CM_128_HMAC_SHA1_80, 2 AES_CM_128_HMAC_SHA1_32.
    std::vector<std::int32_t> srtpSuites;
    // Packet time offered in SDP, in milliseconds.
    std::int32_t ptime = 20;
    // 0 off, 1 on, 2 on until the first digit arrives as an event or by INFO.
    std::int32_t inbandDtmfDetection = 1;
};
