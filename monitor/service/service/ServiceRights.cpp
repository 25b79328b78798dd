/*
 * Only effective uid 0 counts; capabilities and groups are not consulted.
 */
#include "monitor/service/service/ServiceRights.h"

#include <unistd.h>

namespace monitor {

bool canManageServices()
{
    return geteuid() == 0;
}

} // namespace monitor
