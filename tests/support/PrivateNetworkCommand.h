#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The command line that runs `program` with `arguments` in a network namespace of its own, with only
// loopback up, and in a private mount namespace where /etc/resolv.conf and /etc/hosts are the given files:
// what the program resolves and reaches depends on the test alone. The program keeps the process
// (unshare and the shell exec it), so signals sent to the child reach it. Needs root.
std::vector<std::string> inPrivateNetwork(const std::string& program, const std::vector<std::string>& arguments,
                                          const std::string& resolvConf, const std::string& hosts);

} // namespace testsupport
