#pragma once

#include <cstdint>

// The channel state codes and user-status flags that the Skype side reports in the channel's state word
// (bits 0-23 the code, bits 24-31 the flags; no flag means offline), as the state records carry them.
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

inline constexpr std::uint32_t GMS_FLAG_AWAY = 0x01000000;
inline constexpr std::uint32_t GMS_FLAG_ONLINE = 0x08000000;
inline constexpr std::uint32_t GMS_FLAG_INVISIBLE = 0x10000000;
inline constexpr std::uint32_t GMS_FLAG_DND = 0x20000000;

inline constexpr std::uint32_t GMS_CODE_MASK = 0x00FFFFFF;
inline constexpr std::uint32_t GMS_FLAGS_MASK = 0xFF000000;
