/*
 * Forks a child with the account's ids, which replaces itself with the program through execve and
 * passes it only HOME and PATH.
 */
#include "RunAsAccount.h"

#include <unistd.h>

namespace vt_test {

std::unique_ptr<ForkedChild> startAsAccount(const std::vector<std::string>& argv, const LocalAccount& account)
{
    const std::string homeVariable = "HOME=" + account.home;
    return std::make_unique<ForkedChild>(
        [argv, homeVariable](const ForkedChild::Output&) {
            std::vector<char*> args;
            for (const auto& word : argv)
                args.push_back(const_cast<char*>(word.c_str()));
            args.push_back(nullptr);
            char* environment[] = {const_cast<char*>(homeVariable.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                                   nullptr};
            // execve does no PATH search, so argv[0] must be a full path; it returns only on
            // failure, and the child then exits with 126.
            execve(args[0], args.data(), environment);
            return 126;
        },
        ForkedChild::Account{account.uid, account.gid});
}

int runAsAccount(const std::vector<std::string>& argv, const LocalAccount& account)
{
    return startAsAccount(argv, account)->wait();
}

} // namespace vt_test
