#pragma once

#include "engine/sip/Sofia.h"

#include <sys/socket.h>

// Where the request that the user agent is handling right now came from; nullptr when not known. Valid
// only inside the event callback of that request.
const sockaddr* RequestSource(nua_t* nua);
