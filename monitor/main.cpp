#include "monitor/service/ServiceLogWork.h"
#include "monitor/service/TolvaneMonService.h"

#include <cstdio>
#include <strings.h>

// The monitor and service program. Of its command words it knows "service" (any case, anywhere) so far:
// the gateway service's process, which runs the dispatcher when the service is installed.
int main(int argc, char** argv)
{
    bool service = false;
    for (int i = 1; i < argc; ++i) {
        if (strcasecmp(argv[i], "service") == 0)
            service = true;
    }
    if (!service) {
        std::fprintf(stderr, "VelmarTolvaneMon: the monitor window is not part of this build; "
                             "\"service\" runs the gateway service\n");
        return 1;
    }
    monitor::CServiceLogWork work;
    monitor::CTolvaneMonService gatewayService(work);
    gatewayService.buildCommandLine();
    if (gatewayService.IsInstalled())
        gatewayService.StartDispatcher();
    return 0;
}
