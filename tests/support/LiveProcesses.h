#pragma once

// The processes a test's account runs, read from /proc as a person's `ps -u` would show them.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vt_test {

// The live (not zombie) processes of `uid`; with a name, only those whose argv[0] ends in "/name".
std::vector<pid_t> liveProcessesOf(uid_t uid, const std::string& name = {});

} // namespace vt_test
