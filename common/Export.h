#pragma once

// VT_API marks the gateway's libraries' exported symbols; see platform/Export.h.
#include "platform/Export.h"
