#pragma once

#include "common/Export.h"

#include <string>

// The client program named by the registry value "SkypePath" under "SOFTWARE\Skype\Phone": the account's
// registry file first, then the machine's; empty when neither names one.
VT_API std::string skypeClientProgram();
