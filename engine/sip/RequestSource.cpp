/*
 * Follows the user agent's current request to its transport address; each missing step yields
 * nullptr.
 */
#include "engine/sip/RequestSource.h"

#include <sofia-sip/msg_addr.h>

const sockaddr* RequestSource(nua_t* nua)
{
    msg_t* request = nua ? nua_current_request(nua) : nullptr;
    const su_addrinfo_t* source = request ? msg_addrinfo(request) : nullptr;
    return source && source->ai_addr ? reinterpret_cast<const sockaddr*>(source->ai_addr) : nullptr;
}
