#pragma once

#include "common/TLockedMap.h"
#include "engine/api/ILineListener.h"
#include "engine/sip/ISIPLine.h"

#include <string>

// Lines by line id (the address of record their registrar confirmed): where incoming requests find
// their line.
MTObjects::TLockedMap<std::string, ISIPLine>& LineRegistry();

// The line an incoming request is for: the one registered under exactly `key` (a line id, or the address
// of record of a request URI); else the only line when exactly one is registered; else the first line,
// in key order, whose user is the user of `key` read as a SIP URI (case counts). Empty when none.
MTObjects::THolder<ISIPLine> FindLine(const std::string& key);

// Line listeners by user name, for the out-of-dialog message-waiting NOTIFYs.
MTObjects::TLockedMap<std::string, ILineListener>& MessageWaitingListeners();
// Lines by user name, for the out-of-dialog make-call NOTIFYs: a line is filed when its REGISTER is sent, so
// that a request for it is checked against its own PBX whatever its registration's state.
MTObjects::TLockedMap<std::string, ISIPLine>& MakeCallLines();
