#include "engine/sip/SipLog.h"
#include "engine/sip/Sofia.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
// sofia-sip's module logs; its public headers do not declare them.
extern su_log_t nua_log[];
extern su_log_t nta_log[];
extern su_log_t tport_log[];
}

namespace {

// sofia writes one line in several pieces; each thread gathers its pieces up to the line's end.
thread_local std::string pending;

void sofiaLogger(void*, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int size = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0)
        return;
    std::string piece(static_cast<size_t>(size) + 1, '\0');
    vsnprintf(piece.data(), piece.size(), format, args);
    piece.resize(static_cast<size_t>(size));
    pending += piece;
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty())
            SipLog(SipLogMask::Library, "sofia-sip", 0, line);
    }
}

} // namespace

void InstallSofiaLogBridge()
{
    static std::once_flag once;
    std::call_once(once, [] {
        su_log_redirect(nullptr, sofiaLogger, nullptr);
        su_log_redirect(nua_log, sofiaLogger, nullptr);
        su_log_redirect(nta_log, sofiaLogger, nullptr);
        su_log_redirect(tport_log, sofiaLogger, nullptr);
    });
}
