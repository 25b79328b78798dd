#pragma once

#include "common/Export.h"

#include <string>

// System error reporting. Codes are errno values; -1 stands for the calling thread's errno now.

// The system's text for the code followed by " (0x%08X)", or only "(0x%08X)" when there is no text.
VT_API std::string getSystemErrorText(int code);

// An error record "<text>:" whose second line, indented by 15 blanks, is the system error text.
VT_API void cmnErrorLog(const char* text, int code);
