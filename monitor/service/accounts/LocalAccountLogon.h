#pragma once

#include <string>

namespace monitor {

// Whether `user` is a member of `group`, as its primary group or listed in the group's entry.
bool isGroupMember(const std::string& user, const std::string& group);

// The stand-in for a network logon to a local account: 0 when `user` may log on with `password`, otherwise an
// errno value (EACCES for a refused logon). Only root can read the shadow entry that holds the password;
// any other caller cannot check it, so for it an account in `trustedGroup` counts as one that logs on.
int checkLocalLogon(const std::string& user, const std::string& password, const std::string& trustedGroup);

} // namespace monitor
