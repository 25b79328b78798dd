#pragma once

#include <cstdint>
#include <list>
#include <string>

// The transports a line reaches its outbound proxy by, as the settings number them.
constexpr std::int32_t kSipTransportUdp = 0;
constexpr std::int32_t kSipTransportTcp = 1;
constexpr std::int32_t kSipTransportTls = 2;

// One SIP account as the channel core describes it to the engine; copied by value.
struct LineParams {
    std::string displayName;
    std::string user;                 // user of the own From; also the user of the line's NOTIFY callbacks
    std::string authId;               // digest user name
    std::string authPassword;         // digest password
    std::string domain;               // host of the own From, and the registrar
    std::string userAgent = "Test Phone";
    bool skipPublicAddressCheck = true;
    std::string proxy;                // outbound proxy: host[:port]; empty for none
    std::string stunServer;           // host[:port]; filled from the settings when empty
    std::int32_t registrationTime = 3600;      // seconds; also the subscription time
    std::int32_t registrationRetryTime = 1800; // seconds; base of the registration retries
    bool levelMetering = false;
    bool rportEnabled = true;
    std::uint32_t dtmfModes = 4;      // 1 in-band, 2 SIP INFO, 4 RFC 2833
    std::int32_t telephoneEventPayload = 101;
    std::list<std::string> codecs;    // allowed codecs in order of preference; empty allows all
    std::uint32_t srtpMode = 10;
    std::list<std::int32_t> srtpSuites;
    std::int32_t transport = kSipTransportUdp; // towards the outbound proxy
    std::int32_t ptime = 20;
    bool earlyMedia = false;
    std::int32_t inbandDtmfDetection = 1;
};
