#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/ILineListener.h"
#include "engine/sip/ISIPLine.h"

// The listener that a subscription of this line reports to: the line's, when the line is there and its
// listener is set and valid; empty otherwise.
MTObjects::THolder<ILineListener> ListenerOfLine(const MTObjects::THolder<ISIPLine>& line);
