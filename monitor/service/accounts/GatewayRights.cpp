/*
 * Raises capabilities that are already in the process's permitted set into its effective set
 * through libcap, and logs each outcome. enablePrivilege checks every requested capability before
 * it changes anything, so a list is raised whole or not at all. enableGatewayPrivileges calls it
 * once per named set: set01 always, and the other sets only in service mode.
 */
#include "monitor/service/accounts/GatewayRights.h"

#include "common/ErrorLog.h"
#include "common/FileLogger.h"

#include <sys/capability.h>

#include <cerrno>
#include <memory>
#include <type_traits>

namespace monitor {
namespace {

// Releases the cap_t through cap_free when a Caps goes out of scope, on every return path.
struct CapFree {
    void operator()(void* caps) const { cap_free(caps); }
};
using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

struct RightsSet {
    const char* name;
    std::vector<int> capabilities;
};

void enableSet(const RightsSet& set)
{
    if (enablePrivilege(set.capabilities)) {
        logger()->log(CFileLogger::info, "Gateway rights %s updated", set.name);
    } else {
        logger()->log(CFileLogger::error, "Failed to update gateway rights %s", set.name);
    }
}

} // namespace

bool enablePrivilege(const std::vector<int>& capabilities)
{
    Caps caps(cap_get_proc());
    if (!caps) {
        cmnErrorLog("Cannot update rights", errno);
        return false;
    }
    std::vector<cap_value_t> values;
    for (int capability : capabilities) {
        cap_flag_value_t permitted = CAP_CLEAR;
        if (cap_get_flag(caps.get(), static_cast<cap_value_t>(capability), CAP_PERMITTED, &permitted) != 0) {
            cmnErrorLog("Cannot update rights", errno);
            return false;
        }
        // A capability that is not in the permitted set cannot be raised, so failing here leaves
        // the effective set unchanged.
        if (permitted != CAP_SET) {
            cmnErrorLog("Cannot update rights", EPERM);
            return false;
        }
        values.push_back(static_cast<cap_value_t>(capability));
    }
    // All values are flagged in one call and applied with a single cap_set_proc, so the effective
    // set changes once for the whole list.
    if (cap_set_flag(caps.get(), CAP_EFFECTIVE, static_cast<int>(values.size()), values.data(), CAP_SET) != 0 ||
        cap_set_proc(caps.get()) != 0) {
        cmnErrorLog("Cannot update rights", errno);
        return false;
    }
    return true;
}

void enableGatewayPrivileges(bool serviceMode)
{
    // Reading the process's own capabilities stands for opening its token: without it nothing is enabled.
    if (!Caps(cap_get_proc())) {
        cmnErrorLog("Failed to access gateway rights", errno);
        return;
    }
    // Each set is raised on its own, so a refused set does not stop the sets after it.
    enableSet({"set01", {CAP_KILL}});
    if (!serviceMode) return;
    enableSet({"set02", {CAP_DAC_READ_SEARCH}});
    enableSet({"set03", {CAP_SYS_NICE}});
    enableSet({"set04", {CAP_SETUID, CAP_SETGID}});
}

} // namespace monitor
