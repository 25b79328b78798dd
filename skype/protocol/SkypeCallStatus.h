#pragma once

// The call statuses of the stand-in Skype client's call-status event (EVENT 8) and CALL_INFO answers, apart
// from the rest of the protocol so that the channel's face of the client can name them. The numbers are the
// wire's; a status the client may add later is still a value of the type.

namespace skypeproto {

enum CallStatus : long { kCallUnplaced = 0, kCallRouting = 1, kCallFailed = 3, kCallRinging = 4, kCallInProgress = 5,
                         kCallOnHold = 6, kCallFinished = 7, kCallMissed = 8, kCallRefused = 9, kCallBusy = 10,
                         kCallCancelled = 11, kCallLocalHold = 12, kCallRemoteHold = 13, kCallTransferring = 21,
                         kCallTransferred = 22, kCallUnknown = -1 };

inline bool isFinalCallStatus(long status)
{
    switch (status) {
    case kCallFailed: case kCallFinished: case kCallMissed: case kCallRefused: case kCallBusy:
    case kCallCancelled: case kCallTransferred: case kCallUnknown:
        return true;
    default:
        return false;
    }
}

} // namespace skypeproto
