/*
 * Turns a Skype call's end status and reason into texts for the log and a SIP code for the PBX
 * leg, and keeps a code usable as a refusal. The reason, used as an index, picks a text and a
 * code; a status found in its table replaces the status text and, where its code is non-zero, the
 * code as well.
 */
#include "channel/bridge/CallEndCodes.h"

#include "skype/protocol/SkypeProtocol.h"

#include <iterator>

namespace {

struct Reason {
    const char* text;
    int sipCode;
};

// The reason number is the position in this table; entries with 0 leave the code to the status.
constexpr Reason kReasons[] = {
    {"misc. error", 200},
    {"user doesn't exist", 404},
    {"user is offline", 410},
    {"no proxy found", 0},
    {"session terminated", 487},
    {"no common codec", 0},
    {"sound I/O error", 0},
    {"remote device error", 0},
    {"blocked recipient", 0},
    {"recipient is not friend", 0},
    {"not authorized by recipient", 0},
    {"sound recording error", 0},
};
constexpr Reason kUnknownReason = {"unknown", 486};

struct Status {
    long status;
    const char* text;
    int sipCode; // 0: the reason's
};

constexpr Status kStatuses[] = {
    {skypeproto::kCallFailed, "failed", 0},       {skypeproto::kCallFinished, "finished", 0},
    {skypeproto::kCallMissed, "missed", 0},       {skypeproto::kCallRefused, "refused", 403},
    {skypeproto::kCallBusy, "busy", 486},         {skypeproto::kCallCancelled, "cancelled", 0},
    {skypeproto::kCallUnknown, "unknown", 0},
};

constexpr int kRefusalFallback = 480;

} // namespace

SkypeCallEnd skypeCallEnd(long status, long reason)
{
    // Example: reason -1 or 12 lies outside the twelve entries and gives "unknown" with 486.
    const Reason& why =
        reason >= 0 && reason < static_cast<long>(std::size(kReasons)) ? kReasons[reason] : kUnknownReason;
    SkypeCallEnd end{"unknown", why.text, why.sipCode};
    for (const Status& entry : kStatuses) {
        if (entry.status == status) {
            end.statusText = entry.text;
            if (entry.sipCode != 0)
                end.sipCode = entry.sipCode;
            break;
        }
    }
    return end;
}

// Example: 200 becomes 480, 486 stays 486, and 0 becomes 480.
int pbxRefusalCode(int sipCode) { return sipCode >= 300 && sipCode <= 699 ? sipCode : kRefusalFallback; }
