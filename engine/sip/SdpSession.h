#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The engine's own model of an SDP body: what it writes in offers and answers and what it reads from the
// peer's. Only the lines that matter to a call are modelled; other attributes are kept as written.

// One payload format of a medium: the m= line's token with its rtpmap and fmtp, when present.
struct SdpFormat {
    std::string id;          // as on the m= line: a payload type ("0", "101") or a token ("t38")
    std::string name;        // encoding name; empty when neither rtpmap nor a static type names it
    int clockRate = 0;       // 0 when unknown
    std::string parameters;  // fmtp value

    // The payload type, or -1 when the id is not a number from 0 to 127.
    int PayloadType() const;
    bool operator==(const SdpFormat&) const = default;
};

struct SdpAttribute {
    std::string name;
    std::string value;       // empty for a flag ("sendrecv")
    bool operator==(const SdpAttribute&) const = default;
};

struct SdpMedia {
    std::string name;        // "audio", "video", ...
    int port = 0;
    std::string protocol;    // "RTP/AVP", "RTP/SAVP", "udptl", ...
    std::vector<SdpFormat> formats;
    std::string connectionAddress; // the medium's own c= address; empty: the session's
    std::vector<SdpAttribute> attributes; // every attribute but rtpmap and fmtp, in order

    const SdpAttribute* FindAttribute(const std::string& attributeName) const;
    // Every value of that attribute, in order.
    std::vector<std::string> AttributeValues(const std::string& attributeName) const;
    bool HasAttribute(const std::string& attributeName) const { return FindAttribute(attributeName) != nullptr; }
    void AddAttribute(std::string attributeName, std::string value = {});
    void RemoveAttribute(const std::string& attributeName);
    void AddFormat(SdpFormat format) { formats.push_back(std::move(format)); }
    bool operator==(const SdpMedia&) const = default;
};

struct SdpSession {
    std::string originUser = "-";
    std::uint64_t originSessionId = 0;
    std::uint64_t originVersion = 0;
    std::string originAddress = "0.0.0.0";
    std::string sessionName = "-";
    std::string connectionAddress; // session-level c= address; empty when none
    std::vector<SdpAttribute> attributes;
    std::vector<SdpMedia> media;

    const SdpAttribute* FindAttribute(const std::string& attributeName) const;
    // The medium's address, else the session's; empty when neither is given.
    const std::string& ConnectionOf(const SdpMedia& medium) const;
    bool operator==(const SdpSession&) const = default;
};
