#pragma once

#include "engine/sip/Sofia.h"
#include "engine/sip/UserProfile.h"

// Answers digest challenges (401, 407) with the one credential of the line's profile, whatever realm the
// challenge names. A challenge that comes straight back after an answer means the credential is wrong:
// it is not answered again (unless the server says the nonce was only stale), so the request fails with
// the challenge's code instead of looping.
class ClientAuthMgr {
public:
    // Per request sequence (one handle): challenges answered since the last answer that was no challenge.
    struct State {
        int answered = 0;
    };

    static bool IsChallenge(int status) { return status == 401 || status == 407; }

    // Calls nua_authenticate and returns true when it answered; false leaves the failure to the caller.
    static bool Answer(nua_handle_t* handle, const sip_t* sip, int status, const UserProfile& profile, State& state);
};
