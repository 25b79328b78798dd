#pragma once

#include "common/Export.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The record a channel sends about its state to the monitor window and to the service, at once on every
// change and once a second as a heartbeat. 94 bytes, packed, little-endian, sent as it lies in memory.
// Its text fields hold UTF-8, cut on a character boundary and always zero-terminated inside the field; a
// reader still never trusts a received field to be terminated (gateMonText).
#pragma pack(push, 1)
struct GATEMONMSG {
    std::int32_t sipState = 0;   // state of the channel's SIP line; 0 = unchanged
    std::uint32_t skypeState = 0; // bits 0-23 channel state code (0 = unchanged), bits 24-31 user-status flags
    std::int16_t channel = 0;    // the channel's account number, -1 when there is none
    std::int32_t balance = 0;    // Skype credit in hundredths
    char skypeUser[40] = {};     // the accepted Skype user
    char peer[40] = {};          // the other party of the current call
};
#pragma pack(pop)

static_assert(sizeof(GATEMONMSG) == 94, "the record's size is fixed on the wire");
static_assert(offsetof(GATEMONMSG, skypeState) == 4 && offsetof(GATEMONMSG, channel) == 8 &&
                  offsetof(GATEMONMSG, balance) == 10 && offsetof(GATEMONMSG, skypeUser) == 14 &&
                  offsetof(GATEMONMSG, peer) == 54,
              "the record's layout is fixed on the wire");
static_assert(std::endian::native == std::endian::little, "the record is sent as it lies in memory");

// sipState values a channel writes.
inline constexpr std::int32_t GMS_SIP_NOT_REGISTERED = 1;
inline constexpr std::int32_t GMS_SIP_CONNECTING = 2;
inline constexpr std::int32_t GMS_SIP_REGISTERED = 3;

// Values the monitor program uses only inside itself.
inline constexpr std::int32_t GMS_SERVER_UNREACHABLE = 100;
inline constexpr std::int32_t GMS_SERVER_REACHABLE = 101;
inline constexpr std::int32_t GMS_CHANNEL_STOPPED = 200;
inline constexpr std::int32_t GMS_SERVICE_NOT_INSTALLED = 300;
inline constexpr std::int32_t GMS_SERVICE_RUNNING = 301;
inline constexpr std::int32_t GMS_SERVICE_STOPPED = 302;
inline constexpr std::int32_t GMS_SERVICE_NOT_ACCESSIBLE = 303;

// Channel state codes: skypeState bits 0-23.
inline constexpr std::uint32_t GMS_ATTACH_LOST = 1;
inline constexpr std::uint32_t GMS_PENDING_AUTHORIZATION = 2;
inline constexpr std::uint32_t GMS_ON_HOOK = 3;
inline constexpr std::uint32_t GMS_INCOMING_CALL = 4;
inline constexpr std::uint32_t GMS_TALKING = 5;
inline constexpr std::uint32_t GMS_ON_HOLD = 6;
inline constexpr std::uint32_t GMS_LOGGED_IN = 7;
inline constexpr std::uint32_t GMS_INITIALIZING = 8;
inline constexpr std::uint32_t GMS_TRANSFERRING = 9;
inline constexpr std::uint32_t GMS_TRANSFERRED = 10;
inline constexpr std::uint32_t GMS_CALLING = 11;
inline constexpr std::uint32_t GMS_ATTACHING = 12;
inline constexpr std::uint32_t GMS_ACCESS_DENIED = 13;
inline constexpr std::uint32_t GMS_NO_SKYPE_SUPPORT = 14;

// User-status flags: skypeState bits 24-31; none means offline. A channel sends away, online, invisible
// and do-not-disturb; connecting and pausing are for the monitor's display.
inline constexpr std::uint32_t GMS_FLAG_AWAY = 0x01000000;
inline constexpr std::uint32_t GMS_FLAG_CONNECTING = 0x02000000;
inline constexpr std::uint32_t GMS_FLAG_PAUSING = 0x04000000;
inline constexpr std::uint32_t GMS_FLAG_ONLINE = 0x08000000;
inline constexpr std::uint32_t GMS_FLAG_INVISIBLE = 0x10000000;
inline constexpr std::uint32_t GMS_FLAG_DND = 0x20000000;

inline constexpr std::uint32_t GMS_CODE_MASK = 0x00FFFFFF;
inline constexpr std::uint32_t GMS_FLAGS_MASK = 0xFF000000;

inline constexpr std::size_t GMS_TEXT_SIZE = sizeof(GATEMONMSG::skypeUser);

// Writes `text` into a record's text field: at most 39 bytes, never a character cut in two, the rest of
// the field zero.
VT_API void gateMonSetText(char (&field)[GMS_TEXT_SIZE], std::string_view text);

// A text field's text: up to the first zero byte, or all 40 bytes when a sender left none.
VT_API std::string gateMonText(const char (&field)[GMS_TEXT_SIZE]);

// The channel number of an account: the value of its name's last two characters when both are decimal
// digits, otherwise -1.
VT_API std::int16_t gateMonChannelOf(std::string_view accountName);
