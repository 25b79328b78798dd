/*
 * Runs libsrtp's srtp_init once per process under std::call_once and returns the remembered
 * result.
 */
#include "engine/media/SrtpLibrary.h"

#include <mutex>
#include <srtp2/srtp.h>

bool InitSrtpLibrary()
{
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] { initialised = srtp_init() == srtp_err_status_ok; });
    return initialised;
}
