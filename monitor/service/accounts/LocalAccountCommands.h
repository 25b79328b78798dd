#pragma once

#include <string>

namespace monitor {

// The shadow-utils programs that manage the channels' local accounts, each run with an argument vector (never
// a shell). The results are the programs' exit codes (-1: it could not run); callers validate the names and
// the password first.

constexpr int kAccountExists = 9; // useradd and groupadd: the name is taken
constexpr int kBadAccountValue = 3; // useradd: an invalid argument (a name it refuses)

// A local account with a home folder made from /etc/skel, no login shell and the gateway's comment.
int addChannelAccount(const std::string& name);
// The password goes on chpasswd's standard input, never on a command line. True when chpasswd took it.
bool setAccountPassword(const std::string& name, const std::string& password);
// The account, its home folder and its mail.
int removeAccount(const std::string& name);
int addAccountGroup(const std::string& group);
int addAccountToGroup(const std::string& name, const std::string& group);

} // namespace monitor
