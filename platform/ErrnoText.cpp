#include "platform/ErrnoText.h"

#include <string.h>

namespace platform {

std::string errnoText(int code)
{
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

std::string fileError(const char* what, const std::string& path, int code)
{
    return std::string(what) + " [" + path + "]: " + errnoText(code);
}

} // namespace platform
