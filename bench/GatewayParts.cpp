/*
 * Finds the gateway's processes by part and measures them. FindGatewayParts takes the service pid
 * from the supervisor's status, the hosts and clients from the processes of each channel account,
 * and the given window pid. PartGroups puts these in the order of kPartNames for the measuring
 * calls. MeasureGroupsMedian repeats MeasureGroups and keeps each group's median window.
 */
#include "GatewayParts.h"

#include "gateway/WholeGatewayRun.h"
#include "monitor/service/supervisor/SupervisorStatus.h"
#include "support/LiveProcesses.h"

#include <pwd.h>

#include <algorithm>

namespace bench {

GatewayParts FindGatewayParts(int channels, pid_t windowPid)
{
    GatewayParts parts;
    // The service is listed only when the status can be read and holds a positive pid.
    if (const auto status = monitor::readSupervisorStatus(); status && status->pid > 0)
        parts.service.push_back(status->pid);
    for (int number = 1; number <= channels; ++number) {
        const passwd* account = getpwnam(vt_gateway::gatewayAccountName(number).c_str());
        // Channel numbers with no such account are skipped.
        if (!account)
            continue;
        for (pid_t pid : vt_test::liveProcessesOf(account->pw_uid, "VelmarTolvane"))
            parts.hosts.push_back(pid);
        for (pid_t pid : vt_test::liveProcessesOf(account->pw_uid, "Skype"))
            parts.clients.push_back(pid);
    }
    if (windowPid > 0)
        parts.window.push_back(windowPid);
    return parts;
}

std::vector<std::vector<pid_t>> PartGroups(const GatewayParts& parts)
{
    return {parts.service, parts.hosts, parts.clients, parts.window};
}

Footprint FootprintOf(const std::vector<pid_t>& pids)
{
    Footprint total;
    for (pid_t pid : pids)
        total += FootprintOf(pid);
    return total;
}

std::vector<GroupCpu> MeasureGroupsMedian(const std::vector<std::vector<pid_t>>& groups, double seconds, int rounds)
{
    std::vector<std::vector<double>> shares(groups.size());
    std::vector<GroupCpu> result(groups.size());
    for (int round = 0; round < std::max(1, rounds); ++round) {
        const std::vector<Usage> usage = MeasureGroups(groups, seconds);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            // MeasureGroups gives CPU seconds per second per process.
            shares[g].push_back(usage[g].cpuSeconds * static_cast<double>(groups[g].size()) * 100.0);
            // An empty group never marks itself as not running.
            result[g].running = result[g].running && (groups[g].empty() || usage[g].running);
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
        result[g].percentOfCore = Percentile(shares[g], 50);
    return result;
}

} // namespace bench
