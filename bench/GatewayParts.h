#pragma once

// The whole gateway's processes by part, as /proc shows them: the service, the channel hosts, the Skype
// clients (stand-ins) and the window; and what each part costs and holds.

#include "ProcessUsage.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

struct GatewayParts {
    std::vector<pid_t> service; // the service program that the supervisor launched
    std::vector<pid_t> hosts;   // "VelmarTolvane" of every channel account
    std::vector<pid_t> clients; // "Skype" of every channel account
    std::vector<pid_t> window;  // the window, when one runs
};

// The processes of a whole gateway of `channels` accounts (the run's names) and the window `windowPid` (-1:
// none).
GatewayParts FindGatewayParts(int channels, pid_t windowPid);

// The parts in the order of `kPartNames`.
std::vector<std::vector<pid_t>> PartGroups(const GatewayParts& parts);
inline const std::vector<std::string> kPartNames{"service", "channel hosts", "Skype clients (stand-ins)", "window"};

// The processes' footprints added up.
Footprint FootprintOf(const std::vector<pid_t>& pids);

// The CPU of each group over `seconds`, as shares of one core (every process of the group together), in
// `rounds` windows one after the other, keeping each group's median window. `running` is false when a
// process of a group ended in a window.
struct GroupCpu {
    double percentOfCore = 0.0;
    bool running = true;
};
std::vector<GroupCpu> MeasureGroupsMedian(const std::vector<std::vector<pid_t>>& groups, double seconds, int rounds);

} // namespace bench
