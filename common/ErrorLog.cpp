#include "common/ErrorLog.h"

#include "common/FileLogger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string getSystemErrorText(int code)
{
    if (code == -1)
        code = errno;
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%08X)", static_cast<unsigned>(code));
    // The GNU strerror_r returns its text, which need not be in the buffer.
    char buffer[256] = {};
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    if (!text || !*text)
        return hex;
    return std::string(text) + " " + hex;
}

void cmnErrorLog(const char* text, int code)
{
    // Taken before anything else can change errno.
    const std::string systemText = getSystemErrorText(code);
    logger()->log(CFileLogger::error, "%s:\r\n               %s", text ? text : "", systemText.c_str());
}
