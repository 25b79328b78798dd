#pragma once

// VT_API marks the core library's exported symbols; see platform/Export.h.
#include "platform/Export.h"
