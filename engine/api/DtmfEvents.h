#pragma once

// DTMF as every part of the engine and the channel passes it: events 0 to 9 are the digits, then
// "*", "#" and "A" to "D"; the mode bits say how a digit travels or may travel.
namespace dtmf {

inline constexpr int kEventStar = 10;
inline constexpr int kEventPound = 11;
inline constexpr int kEventA = 12;
inline constexpr int kEventB = 13;
inline constexpr int kEventC = 14;
inline constexpr int kEventD = 15;
inline constexpr int kEventCount = 16;

inline constexpr int kModeInband = 1;   // a tone in the audio
inline constexpr int kModeSipInfo = 2;  // a SIP INFO request
inline constexpr int kModeRfc2833 = 4;  // an RFC 2833 event in the RTP stream

} // namespace dtmf

// "0" to "9", "*", "#", "A" to "D" for the events 0 to 15; "X" for any other value.
const char* DTMFEventName(int event);
