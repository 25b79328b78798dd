/*
 * Turns an errno value into the system's text plus a hex code, and logs it under a caller's text
 * as an error record.
 */
#include "common/ErrorLog.h"

#include "common/FileLogger.h"
#include "platform/ErrnoText.h"

#include <cerrno>
#include <cstdio>

std::string getSystemErrorText(int code)
{
    // Read here, before any later call can change errno.
    if (code == -1)
        code = errno;
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%08X)", static_cast<unsigned>(code));
    const std::string text = platform::errnoText(code);
    // Empty system text leaves the hex code alone.
    return text.empty() ? std::string(hex) : text + " " + hex;
}

void cmnErrorLog(const char* text, int code)
{
    // Taken before anything else can change errno.
    const std::string systemText = getSystemErrorText(code);
    logger()->log(CFileLogger::error, "%s:\r\n               %s", text ? text : "", systemText.c_str());
}
