#pragma once

#include "channel/state/GateMonMsg.h"
#include "common/Export.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// One entry of the list of free channels that the monitor program sends to the master channel: 44 bytes,
// packed, little-endian, sent as it lies in memory, records one after the other with no header. The name
// field follows the text rules of GATEMONMSG's fields (UTF-8, at most 39 bytes, never a character cut in
// two, always zero-terminated inside the field).
#pragma pack(push, 1)
struct SKYPEACCINFO {
    std::int32_t registered = 0; // 1: the user's channel is logged in and free to take a call
    char skypeName[40] = {};
};
#pragma pack(pop)

static_assert(sizeof(SKYPEACCINFO) == 44, "the record's size is fixed on the wire");
static_assert(offsetof(SKYPEACCINFO, skypeName) == 4, "the record's layout is fixed on the wire");
static_assert(sizeof(SKYPEACCINFO::skypeName) == GMS_TEXT_SIZE, "the name field is a state-message text field");

// A record for `skypeName`, written by the field rules above.
VT_API SKYPEACCINFO makeSkypeAccInfo(bool registered, std::string_view skypeName);
