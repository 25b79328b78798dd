/*
 * Builds argument vectors for useradd, chpasswd, userdel, groupadd and usermod, passes them to the
 * command runner and returns the exit codes; only the password travels as input data.
 */
#include "monitor/service/accounts/LocalAccountCommands.h"

#include "monitor/service/programs/CommandRunner.h"

#include <cstring>

namespace monitor {
namespace {

constexpr const char* kAccountComment = "Velmar Tolvane\u2122 user account";

} // namespace

int addChannelAccount(const std::string& name)
{
    // The name is the last argument, after every option.
    return runCommand({"/usr/sbin/useradd", "-m", "-s", "/usr/sbin/nologin", "-c", kAccountComment, name}).exitCode;
}

bool setAccountPassword(const std::string& name, const std::string& password)
{
    std::string line = name + ":" + password + "\n";
    const int exitCode = runCommandWithInput({"/usr/sbin/chpasswd"}, line).exitCode;
    // The name:password line is wiped once chpasswd has finished, so the copy does not remain in
    // freed memory.
    explicit_bzero(line.data(), line.size());
    return exitCode == 0;
}

int removeAccount(const std::string& name)
{
    return runCommand({"/usr/sbin/userdel", "-r", name}).exitCode;
}

int addAccountGroup(const std::string& group)
{
    return runCommand({"/usr/sbin/groupadd", group}).exitCode;
}

int addAccountToGroup(const std::string& name, const std::string& group)
{
    return runCommand({"/usr/sbin/usermod", "-aG", group, name}).exitCode;
}

} // namespace monitor
