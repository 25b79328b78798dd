#pragma once

#include <cstdint>
#include <map>
#include <string>

// One tuple of a presence NOTIFY, as ILineListener::OnPresenceTuple sees it (valid only during that call).
struct PresenceTuple {
    std::string id;
    std::string dn;          // attribute "dn" of the tuple element; empty when absent
    std::string type;        // attribute "type"
    std::string action;      // attribute "action"
    std::string otherDn;     // attribute "other-dn"
    std::string note;
    std::string contact;
    std::uint64_t timestamp = 0; // the leading decimal of the tuple's timestamp; 0 when it has none
    std::uint8_t away = 255;     // attribute "away" cut to 8 bits; 255 when absent or empty
    std::int32_t open = 0;       // 1 when the basic status is "open"
    std::int64_t sequence = 0;   // the NOTIFY's CSeq number
    std::uint64_t timestampAgain = 0; // the same value as timestamp
    std::map<std::string, std::string> attributes; // every attribute of the tuple element
};
