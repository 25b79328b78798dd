#pragma once

#include "skype/ClientModel.h"

#include <functional>
#include <string>
#include <vector>

namespace skype {

// Checks one request's verb and arguments and carries it out on the model. `request` holds the verb and
// its arguments; `connection` is where the asking connection's events go once it attaches.
Reply handleRequest(ClientModel& model, EventTarget* connection, const std::vector<std::string>& request,
                    const std::function<void()>& closeClient);

} // namespace skype
