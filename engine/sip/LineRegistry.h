#pragma once

#include "common/TLockedMap.h"
#include "engine/sip/ILineListener.h"
#include "engine/sip/ISIPLine.h"

#include <string>

// Lines by line id (the address of record their registrar confirmed): where incoming requests find
// their line.
MTObjects::TLockedMap<std::string, ISIPLine>& LineRegistry();

// Line listeners by user name, for the out-of-dialog NOTIFYs: message waiting and make-call requests.
MTObjects::TLockedMap<std::string, ILineListener>& MessageWaitingListeners();
MTObjects::TLockedMap<std::string, ILineListener>& MakeCallListeners();
