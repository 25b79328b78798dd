#pragma once

#include "common/Export.h"

// Strings taken when the library is loaded; the texts stay valid while it is loaded.

// Folder of the gateway's libraries' files, with a trailing separator.
VT_API const char* cmnGetBinPath();

// Name of the account the process runs as (empty when the system has none for it).
VT_API const char* cmnGetUserName();
