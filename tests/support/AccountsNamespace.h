#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace vt_test {

// Tests that create real local accounts (useradd, chpasswd, groupadd, usermod, userdel) run them inside a
// private mount namespace of the test process, so the machine's accounts never change: every test gets
// /etc, /var/log and /var/mail as overlays whose upper layers live in a tmpfs, and a tmpfs over /home; all of
// them go at the end of the test, and the machine's /etc/passwd, /etc/shadow and /etc/group must then be
// byte for byte what they were before it.
//
// The namespace is entered once per process before main (linking this fixture does it), since a process
// that runs more than one thread cannot leave its mount namespace. User ids repeat across namespaces: the
// program also runs in a PID namespace of its own (tests/support/ProcessNamespace.h), so that it sees and
// ends only its own processes of those ids, and within one test run every test program with accounts holds
// the CTest resource lock "accounts" (name its file *_accounts_peer_test.cpp). Without root, or where the namespace or the overlays cannot be made, the
// tests skip with the reason; they never fall back to the real /etc.
class AccountsNamespaceTest : public ::testing::Test {
public:
    static constexpr const char* kAccountsGroup = "VelmarTolvaneAccounts";

    // Empty when accounts can be made in this process; otherwise why not.
    static const std::string& namespaceProblem();

protected:
    void SetUp() override;
    // Ends every process of the accounts the test made, then drops the layers.
    void TearDown() override;

    // An account made by the test itself (not by the code under test), with `password` set without
    // chpasswd and, when asked, a member of "VelmarTolvaneAccounts".
    void addAccount(const std::string& name, const std::string& password, bool inAccountsGroup);
    // Whether `password` is the one in the account's shadow entry (checked with crypt_r here).
    static bool passwordIs(const std::string& name, const std::string& password);
    // The account's line of /etc/shadow, empty when there is none.
    static std::string shadowLine(const std::string& name);
    static bool accountExists(const std::string& name);
    static bool groupExists(const std::string& group);
    // The members listed in the group's entry.
    static std::vector<std::string> groupMembers(const std::string& group);
    // Replaces `target` (a program, for example) by an executable file holding `content` until the test ends.
    void replaceFile(const std::string& target, const std::string& content);
    // A folder in the test's tmpfs.
    const std::string& scratch() const { return scratch_; }
    // A folder every account may enter, made on first use: "bin" in it holds the built programs (the build
    // folder itself may lie where accounts cannot enter), "other" the programs placed by `placeProgram`.
    const std::string& programsFolder();
    // Copies `source` to "<programsFolder>/other/<name>", runnable by every account; its path.
    std::string placeProgram(const std::string& source, const std::string& name);

private:
    void mountOrSkip(const char* source, const std::string& target, const char* type, unsigned long flags,
                     const std::string& options);

    std::string scratch_;
    bool scratchMounted_ = false;
    std::string programs_;
    std::vector<std::string> mounts_; // undone in reverse order
    std::set<uid_t> machineUids_;
    std::string machineAccountFiles_; // as they were before the layers, compared once they are gone
};

} // namespace vt_test
