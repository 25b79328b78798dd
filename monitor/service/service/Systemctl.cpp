/*
 * Chooses between systemd and the built-in supervisor, runs systemctl through the command runner,
 * and maps the output of systemctl show onto the Windows state numbers. Environment variables can
 * override both the manager and the systemctl binary.
 */
#include "monitor/service/service/Systemctl.h"

#include "monitor/service/programs/CommandRunner.h"
#include "monitor/service/service/ServiceStatus.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace monitor {
namespace {

// Returns the value of the first Name=value line. A longer name with the same start does not
// match, and "Name=" yields an empty value.
std::optional<std::string_view> property(std::string_view output, std::string_view name)
{
    while (!output.empty()) {
        const size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=')
            return line.substr(name.size() + 1);
    }
    return std::nullopt;
}

} // namespace

ServiceManagerKind serviceManagerKind()
{
    const char* chosen = std::getenv("VELMAR_SERVICE_MANAGER");
    // Any other value of the variable is ignored, and detection decides.
    if (chosen != nullptr && std::string_view(chosen) == "builtin")
        return ServiceManagerKind::Builtin;
    if (chosen != nullptr && std::string_view(chosen) == "systemd")
        return ServiceManagerKind::Systemd;
    struct stat info;
    // lstat means a symlink in place of the directory does not count as systemd running.
    return lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode) ? ServiceManagerKind::Systemd
                                                                            : ServiceManagerKind::Builtin;
}

std::string systemctlProgram()
{
    const char* chosen = std::getenv("VELMAR_SYSTEMCTL");
    // An empty variable counts as unset.
    return chosen != nullptr && chosen[0] != '\0' ? chosen : "systemctl";
}

bool runSystemctl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{systemctlProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv).exitCode == 0;
}

std::int32_t stateFromSystemctlShow(std::string_view output)
{
    const auto load = property(output, "LoadState");
    const auto active = property(output, "ActiveState");
    // not-found is checked first, so a missing unit gives -1 even without an ActiveState line.
    // LoadState=loaded with ActiveState=deactivating gives 3.
    if (load && *load == "not-found")
        return -1;
    if (!load || !active)
        return 0;
    if (*active == "activating")
        return SERVICE_START_PENDING;
    if (*active == "deactivating")
        return SERVICE_STOP_PENDING;
    if (*active == "active" || *active == "reloading")
        return SERVICE_RUNNING;
    if (*active == "inactive" || *active == "failed")
        return SERVICE_STOPPED;
    return 0;
}

std::int32_t querySystemdState(const std::string& unitName)
{
    const CommandResult result =
        runCommand({systemctlProgram(), "show", "-p", "LoadState,ActiveState", unitName});
    // A systemctl failure gives 0, never -1, so it cannot look like an uninstalled service.
    return result.exitCode == 0 ? stateFromSystemctlShow(result.output) : 0;
}

} // namespace monitor
