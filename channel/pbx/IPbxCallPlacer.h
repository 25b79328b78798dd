#pragma once

#include "engine/api/ICall.h"

#include <string>

// What the call bridge needs of the PBX side: a line that places calls.
class IPbxCallPlacer {
public:
    virtual ~IPbxCallPlacer() = default;
    // A PBX call from the Skype caller to `destination`; empty while the line is not registered or the call
    // cannot be made.
    virtual MTObjects::THolder<ICall> makeCall(const std::string& callerUser, const std::string& callerDisplayName,
                                               const std::string& destination) = 0;
};
