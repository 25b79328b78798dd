/*
 * Prepares a test gateway for channels running as real local accounts: it opens the gateway's
 * folders to everyone, writes the machine-wide registry file naming the Skype program, and gives
 * an account a Skype settings file with a default user, owned by that account.
 */
#include "AccountsGateway.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vt_test {

void openGatewayToAccounts(const TempGatewayEnv& env)
{
    // perms(0755) replaces each folder's whole mode, so other accounts can read and enter but not
    // write.
    for (const auto& folder : {env.root(), env.commonAppData(), env.configFolder(), env.etc()})
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
}

void registerSkypeForAccounts(const TempGatewayEnv& env, const std::string& program)
{
    std::filesystem::create_directories(env.etc() / "velmar");
    // The backslashes are escaped in C++, so the file holds the key path with single backslashes.
    std::ofstream(env.etc() / "velmar" / "registry.ini") << "[SOFTWARE\\Skype\\Phone]\nSkypePath=" << program << "\n";
}

void setAccountSkypeUser(const std::string& accountName, const std::string& skypeUser)
{
    const passwd* entry = getpwnam(accountName.c_str());
    // ASSERT_NE returns from this function on failure, so nothing is created for an unknown
    // account.
    ASSERT_NE(entry, nullptr) << accountName;
    const std::filesystem::path folder = std::filesystem::path(entry->pw_dir) / ".config" / "Skype";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "shared.xml") << "<config><default>" << skypeUser << "</default></config>\n";
    // .config, Skype and the file are all handed to the account, because the test process created
    // them.
    for (const auto& path : {folder.parent_path(), folder, folder / "shared.xml"})
        ASSERT_EQ(chown(path.c_str(), entry->pw_uid, entry->pw_gid), 0) << path;
}

} // namespace vt_test
