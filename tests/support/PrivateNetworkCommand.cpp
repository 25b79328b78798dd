#include "PrivateNetworkCommand.h"

namespace testsupport {

std::vector<std::string> inPrivateNetwork(const std::string& program, const std::vector<std::string>& arguments,
                                          const std::string& resolvConf, const std::string& hosts)
{
    // unshare makes the new mount namespace's mounts private: the bind mounts stay inside it.
    std::vector<std::string> argv = {"unshare", "--net", "--mount", "sh", "-c",
        "ip link set lo up && mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/hosts && "
        "shift 2 && exec \"$@\"",
        "sh", resolvConf, hosts, program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

} // namespace testsupport
