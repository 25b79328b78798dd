#pragma once

// A test gateway environment prepared for channels that run as real local accounts (see
// AccountsNamespace.h): their programs read the gateway's files as the account, not as the test.

#include "TempGatewayEnv.h"

#include <string>

namespace vt_test {

// Opens the gateway's folders (its root, the common data, the configuration and etc) to every account.
void openGatewayToAccounts(const TempGatewayEnv& env);

// The machine-wide registry entry that names `program` as the Skype client, where the accounts find it.
void registerSkypeForAccounts(const TempGatewayEnv& env, const std::string& program);

// `skypeUser` as the default user of the account's own Skype settings, the channel's configured user: the
// service starts no channel without one. A fatal test failure when the account is unknown.
void setAccountSkypeUser(const std::string& accountName, const std::string& skypeUser);

} // namespace vt_test
