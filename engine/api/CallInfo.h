#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/IAttachedData.h"

#include <cstdint>
#include <string>

// The parties of a call. Copied by value: a copy has its own texts and shares the two attached-data
// objects. Whoever changes a call's record changes a copy and stores it back whole.
struct CallInfo {
    std::string lineDisplayName;
    std::string lineUser;
    std::string remoteDisplayName;
    std::string remoteUser;
    std::string calledDisplayName;
    std::string calledUser;
    std::string subject;
    std::string referredBy;
    std::uint8_t incoming = 0;
    std::uint8_t autoAnswer = 0;
    MTObjects::THolder<IAttachedData> remoteAttachedData;
    MTObjects::THolder<IAttachedData> attachedData;
};
