#pragma once

// Programs run as a test's local account (see AccountsNamespace.h), the way a person logged on as it would
// run them: its ids, its home folder, and an environment of their own instead of the test's.

#include "ForkedChild.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace vt_test {

struct LocalAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// Starts `argv` (the program's full path first) as the account with only HOME and PATH set; it runs until
// waited for, and the child is ended when it is destroyed.
std::unique_ptr<ForkedChild> startAsAccount(const std::vector<std::string>& argv, const LocalAccount& account);

// Runs `argv` as the account to its end; its exit code (126 when it could not be run).
int runAsAccount(const std::vector<std::string>& argv, const LocalAccount& account);

} // namespace vt_test
