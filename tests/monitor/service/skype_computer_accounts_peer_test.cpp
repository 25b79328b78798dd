// The channels' local accounts made, found and changed with the real shadow-utils, inside the test's own mount
// namespace (see AccountsNamespace.h): the machine's accounts never change.
#include "monitor/service/accounts/SkypeComputerAccounts.h"

#include "channel/config/SecretKeyFile.h"
#include "channel/config/TolvaneCmnParams.h"

#include "support/AccountsNamespace.h"
#include "support/ForkedChild.h"
#include "support/LogCapture.h"
#include "support/RecordingErrorPresenter.h"
#include "support/TempFolder.h"
#include "support/LogReader.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

namespace monitor {

// Found by argument lookup, for comparing and printing the lists.
bool operator==(const ACCINFO& a, const ACCINFO& b)
{
    // Only the number and the in-use mark are compared, so the expected lists below can be written
    // as {number, inUse} pairs.
    return a.number == b.number && a.inUse == b.inUse;
}

// gtest uses this to print ACCINFO values in failed comparisons as {number, inUse} instead of as
// raw bytes.
void PrintTo(const ACCINFO& account, std::ostream* out)
{
    *out << "{" << account.number << ", " << account.inUse << "}";
}

} // namespace monitor

namespace {

using monitor::ACCINFO;
using monitor::CSkypeComputerAccounts;
using vt_test::LogCapture;

// The computer name that the error boxes join to the account name, as in chan01@gatewayhost.
constexpr const char* kComputer = "gatewayhost";
// The password most accounts here are made with; an account with another password fails the logon
// and is not taken as the gateway's.
constexpr const char* kPassword = "Chan-Secret.42";

bool anyContains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// What the accounts files hold: a step that must run no program leaves them byte for byte.
std::string accountFiles()
{
    // The three files that useradd, chpasswd and groupadd edit, joined into one string so a single
    // comparison covers accounts, passwords and groups.
    return vt_test::readFileBytes("/etc/passwd") + vt_test::readFileBytes("/etc/shadow") +
           vt_test::readFileBytes("/etc/group");
}

// Holds create's return value and all of its out-parameters, so each test reads them by name.
struct Created {
    bool result = false;
    int number = 0;
    std::string password;
    bool created = false;
    bool userPassProblem = false;
};

class SkypeComputerAccountsTest : public vt_test::AccountsNamespaceTest {
protected:
    // Reads the configuration from an ini file in the temporary folder, then replaces the prefix
    // and password before init. Calling it again re-initialises the same accounts object, and the
    // loop tests rely on that.
    bool init(const std::string& prefix, const std::string& password)
    {
        CTolvaneCmnParams config;
        config.init(data.file("VelmarTolvane.ini"), CTolvaneCmnParams::kSectionName);
        config.accountPrefix = prefix;
        config.accountPass = password;
        return accounts.init(kComputer, config);
    }

    // requested is a channel number, or -1: that reuses a freed listed account first and otherwise
    // takes the number after highestChannelNumber, as the tests below show.
    Created create(int requested)
    {
        Created out;
        // &owner is passed as the parent of any error box; FailingProgramTest checks that
        // boxes.shown records it.
        out.result = accounts.create(&owner, &out.number, &out.password, &out.created, requested, &out.userPassProblem);
        return out;
    }

    std::vector<ACCINFO> listed() const { return accounts.accounts(); }

    vt_test::TempFolder data;
    std::optional<LogCapture> log{std::in_place}; // emplace() starts a fresh one: one capture at a time
    vt_test::RecordingErrorPresenter boxes;
    CSkypeComputerAccounts accounts;
    int owner = 0; // stands for the window the boxes belong to
};

TEST_F(SkypeComputerAccountsTest, EnumerationTakesThePrefixWithTwoDigitsThatLogsOn)
{
    // found: listed and logged as found; refused: a logon was tried and failed, logged as a
    // warning; ignored: the name never shows up in the log.
    enum class Outcome { found, refused, ignored };
    struct Case {
        const char* name;
        const char* password;
        Outcome outcome;
    };
    // Names are compared without case, the logon uses the configured prefix: CHAN02 is tried as chan02, which
    // is another account on Linux. "00" names no channel.
    const Case cases[] = {
        {"chan01", kPassword, Outcome::found},    {"CHAN02", kPassword, Outcome::refused},
        {"chan3", kPassword, Outcome::ignored},   {"chan004", kPassword, Outcome::ignored},
        {"xchan05", kPassword, Outcome::ignored}, {"chan00", kPassword, Outcome::ignored},
        {"chan06", "another one", Outcome::refused},
    };
    // All seven accounts exist before init, so the enumeration meets them as accounts already on
    // the machine.
    for (const Case& c : cases) addAccount(c.name, c.password, false);

    ASSERT_TRUE(init("chan", kPassword));

    // Only chan01 passes both the name rule (the prefix plus two digits, not 00) and the logon.
    // Its mark starts at 0, so the next free number is 2.
    EXPECT_EQ(listed(), (std::vector<ACCINFO>{{1, 0}}));
    EXPECT_EQ(accounts.nextFreeNumber(), 2);
    const auto info = log->messages("Info");
    const auto warnings = log->messages("Warning");
    const std::string all = log->text();
    EXPECT_TRUE(testsupport::hasLine(info, "Searching for existing Tolvane computer accounts [chan]:"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string found = std::string(" - found [") + c.name + "]";
        const std::string refused = std::string(" - could not take account [") + c.name + "]";
        EXPECT_EQ(testsupport::hasLine(info, found), c.outcome == Outcome::found);
        EXPECT_EQ(testsupport::hasLine(warnings, refused), c.outcome == Outcome::refused);
        if (c.outcome == Outcome::ignored) {
            EXPECT_EQ(all.find(std::string("[") + c.name + "]"), std::string::npos);
        }
    }
    // Exactly two errors carry the EACCES system message, the same count as the two refused
    // logons; the ignored names never reach the log.
    const auto errors = log->messages("Error");
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& e) {
                                return e.starts_with(" - System message") && e.find(std::strerror(EACCES)) != e.npos;
                            }),
              2);
}

TEST_F(SkypeComputerAccountsTest, WithoutRootMembershipOfTheGroupStandsInForTheLogon)
{
    // The child runs the enumeration as this account, so root's rights cannot let it read the
    // passwords. Without such an account the test cannot run.
    auto account = ForkedChild::unprivilegedAccount();
    if (!account) GTEST_SKIP() << "no unprivileged account to run the enumeration as";
    addAccount("chan01", kPassword, true);
    addAccount("chan02", kPassword, false);

    const std::string iniPath = data.file("VelmarTolvane.ini");
    // Runs in a forked process under that account and writes each listed number on its own line
    // for the parent to read.
    ForkedChild child(
        [&](const ForkedChild::Output& out) {
            CTolvaneCmnParams config;
            config.init(iniPath, CTolvaneCmnParams::kSectionName);
            config.accountPrefix = "chan";
            config.accountPass = kPassword;
            CSkypeComputerAccounts asUser;
            asUser.init(kComputer, config);
            for (const ACCINFO& listedAccount : asUser.accounts()) out.line(std::to_string(listedAccount.number));
            return 0;
        },
        account);
    // "1" followed by an empty read: chan01 is the only account listed, and chan02 is not.
    EXPECT_EQ(child.readLine(), "1");
    EXPECT_EQ(child.readLine(), "");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(SkypeComputerAccountsTest, NewChannelGetsTheNextNumberAndAFreedAccountIsReused)
{
    addAccount("chan01", kPassword, true);
    addAccount("chan02", kPassword, true);
    ASSERT_TRUE(init("chan", kPassword));
    ASSERT_EQ(listed(), (std::vector<ACCINFO>{{1, 0}, {2, 0}}));
    // With both accounts marked in use, create cannot reuse either and has to make a new one.
    ASSERT_TRUE(accounts.mark(1, true));
    ASSERT_TRUE(accounts.mark(2, true));
    // Set by hand: with -1, create takes the number after this one, here 3.
    accounts.highestChannelNumber = 2;

    const Created third = create(-1);
    ASSERT_TRUE(third.result);
    EXPECT_EQ(third.number, 3);
    EXPECT_TRUE(third.created);
    EXPECT_FALSE(third.userPassProblem);
    EXPECT_EQ(third.password, kPassword);
    // The new account joins the list unmarked as {3, 0}, and the next free number moves on to 4.
    EXPECT_EQ(listed(), (std::vector<ACCINFO>{{1, 1}, {2, 1}, {3, 0}}));
    EXPECT_EQ(accounts.nextFreeNumber(), 4);
    EXPECT_TRUE(testsupport::hasLine(log->messages("Info"), "Account [chan03] sucessfully created"));

    // getpwnam reads the passwd file of the test's namespace, so this checks what useradd really
    // wrote: no login shell, the product description, and a home folder owned by the account.
    const struct passwd* entry = getpwnam("chan03");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->pw_shell, "/usr/sbin/nologin");
    EXPECT_STREQ(entry->pw_gecos, "Velmar Tolvane\u2122 user account");
    EXPECT_STREQ(entry->pw_dir, "/home/chan03");
    struct stat home {};
    ASSERT_EQ(stat("/home/chan03", &home), 0);
    EXPECT_EQ(home.st_uid, entry->pw_uid);
    EXPECT_TRUE(passwordIs("chan03", kPassword));
    EXPECT_TRUE(testsupport::hasLine(groupMembers(kAccountsGroup), "chan03"));
    EXPECT_TRUE(testsupport::hasLine(log->messages("Info"), "Account [chan03] successfully added to group [VelmarTolvaneAccounts]"));

    // Channel 02 deleted: the next new channel takes its account and nothing is made.
    ASSERT_TRUE(accounts.mark(2, false));
    // Snapshot taken once channel 2 is freed: the reuse below must run no program and leave all
    // three files as they are.
    const std::string before = accountFiles();
    const Created reused = create(-1);
    ASSERT_TRUE(reused.result);
    EXPECT_EQ(reused.number, 2);
    // created is true for a reused account as well; only an account found already existing by its
    // number gives false.
    EXPECT_TRUE(reused.created);
    EXPECT_EQ(reused.password, kPassword);
    EXPECT_TRUE(testsupport::hasLine(log->messages("Info"), "Reusing already created and available computer Skype account [2]"));
    EXPECT_EQ(accountFiles(), before);
    // No error box is shown on either path.
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SkypeComputerAccountsTest, GroupIsCreatedOnceForAllAccounts)
{
    // With no accounts yet, init still succeeds and only warns.
    ASSERT_TRUE(init("chan", kPassword));
    EXPECT_TRUE(testsupport::hasLine(log->messages("Warning"), " - no accounts found"));
    ASSERT_TRUE(create(-1).result);
    // Marking 1 in use and setting the highest number to 1 makes the second create make chan02
    // instead of reusing chan01.
    ASSERT_TRUE(accounts.mark(1, true));
    accounts.highestChannelNumber = 1;
    // The group is there: groupadd, asked again, would complain of it on the error output for every account.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(create(-1).result);
    const std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_EQ(complaints.find("groupadd"), std::string::npos) << complaints;

    const auto info = log->messages("Info");
    // One message for making the group and one for finding it already there: the second create
    // does not make it again.
    EXPECT_EQ(std::count(info.begin(), info.end(), "Account group [VelmarTolvaneAccounts] successfully created"), 1);
    EXPECT_EQ(std::count(info.begin(), info.end(), "Account group [VelmarTolvaneAccounts] already created"), 1);
    const std::string groups = vt_test::readFileBytes("/etc/group");
    // The first and the last match start at the same place, so /etc/group holds exactly one line
    // for the group.
    EXPECT_EQ(groups.find("\nVelmarTolvaneAccounts:"), groups.rfind("\nVelmarTolvaneAccounts:"));
    EXPECT_EQ(groupMembers(kAccountsGroup), (std::vector<std::string>{"chan01", "chan02"}));
}

TEST_F(SkypeComputerAccountsTest, NumbersOutsideOneToNinetyNineAreRefusedWithoutAProgram)
{
    struct Case {
        int requested;
        int highestChannel;
    };
    // -1 takes the number after the highest channel's: after 99 it would be 100.
    const Case cases[] = {{0, 0}, {100, 0}, {-1, 99}, {-7, 0}};
    // init succeeds with no accounts, so each refusal below comes from the number and not from the
    // setup.
    ASSERT_TRUE(init("chan", kPassword));
    const std::string before = accountFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        accounts.highestChannelNumber = c.highestChannel;
        // Each case fails with userPassProblem false, so it is never reported as a user or
        // password problem.
        const Created refused = create(c.requested);
        EXPECT_FALSE(refused.result);
        EXPECT_FALSE(refused.userPassProblem);
    }
    EXPECT_EQ(accountFiles(), before);
    // No account step started: every account message in the log begins with "Account [".
    EXPECT_FALSE(anyContains(log->messages("Info"), "Account ["));
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SkypeComputerAccountsTest, ExistingAccountIsAlreadyCreatedAndListedOnce)
{
    addAccount("chan04", kPassword, true);
    addAccount("chan05", "its own", false);
    ASSERT_TRUE(init("chan", kPassword));
    // chan05 has its own password, so its logon fails and init leaves it out of the list.
    ASSERT_EQ(listed(), (std::vector<ACCINFO>{{4, 0}}));
    ASSERT_TRUE(accounts.mark(4, true));

    // Listed and in use: the number keeps its one entry and its mark, so no later reuse hands it out twice.
    const Created inUse = create(4);
    ASSERT_TRUE(inUse.result);
    EXPECT_EQ(inUse.number, 4);
    EXPECT_FALSE(inUse.created);
    EXPECT_TRUE(testsupport::hasLine(log->messages("Info"), "Account [chan04] already created"));
    EXPECT_EQ(listed(), (std::vector<ACCINFO>{{4, 1}}));

    // chan05 exists but is not listed: create finds it, reports it as already created and adds it
    // unmarked, and its password stays untouched.
    const Created unlisted = create(5);
    ASSERT_TRUE(unlisted.result);
    EXPECT_FALSE(unlisted.created);
    EXPECT_TRUE(testsupport::hasLine(log->messages("Info"), "Account [chan05] already created"));
    EXPECT_EQ(listed(), (std::vector<ACCINFO>{{4, 1}, {5, 0}}));
    // The next free number comes after the highest listed number, 5.
    EXPECT_EQ(accounts.nextFreeNumber(), 6);
    EXPECT_TRUE(passwordIs("chan05", "its own"));
}

TEST_F(SkypeComputerAccountsTest, ValuesThatWouldReachTheProgramsWronglyAreRefused)
{
    struct Case {
        const char* prefix;
        const char* password;
        const char* key;
    };
    // Each value would reach useradd or chpasswd in a shape they misread. A prefix that starts
    // with a dash looks like an option, a newline in the password starts a second user:password
    // line (here root's), and a space or tab splits or breaks a value. The 31-character prefix
    // makes 33-character names once the two digits are added.
    const Case cases[] = {
        {"-o", kPassword, "[AccountPrefix]"},
        {"chan", "x\nroot:y", "[AccountPass]"},
        {"chan 1", kPassword, "[AccountPrefix]"},
        {"abcdefghijklmnopqrstuvwxyz01234", kPassword, "[AccountPrefix]"}, // 31 characters
        {"chan", "tab\there", "[AccountPass]"},
    };
    addAccount("chan01", kPassword, true);
    // Root's line is compared on its own because the newline case has the shape of a line that
    // sets root's password.
    const std::string rootBefore = shadowLine("root");
    const std::string before = accountFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + std::string(" / ") + c.password);
        // A fresh capture for each case, so the error check and the password check see only that
        // case's log.
        log.emplace();
        // init refuses the values and lists nothing, and create fails after it. The error names
        // the key but must not quote the value.
        EXPECT_FALSE(init(c.prefix, c.password));
        EXPECT_TRUE(listed().empty());
        EXPECT_FALSE(create(-1).result);
        const auto errors = log->messages("Error");
        EXPECT_TRUE(anyContains(errors, c.key));
        EXPECT_EQ(log->text().find(c.password), std::string::npos) << "the password reached the log";

        // The same values through an update of valid ones.
        ASSERT_TRUE(init("chan", kPassword));
        // The list ends up empty: the valid init had listed chan01, and the refused update does
        // not keep it.
        accounts.update(c.prefix, c.password);
        EXPECT_TRUE(listed().empty());
    }
    EXPECT_EQ(shadowLine("root"), rootBefore);
    EXPECT_EQ(accountFiles(), before);
    // chan01's password is unchanged, so no case ever reached the password step.
    EXPECT_TRUE(passwordIs("chan01", kPassword));
}

TEST_F(SkypeComputerAccountsTest, EmptyPrefixOrPasswordListsNothingWithoutAnError)
{
    addAccount("chan01", kPassword, true);
    // One case for each empty field; either one alone makes init return false.
    for (const auto& [prefix, password] : {std::pair<const char*, const char*>{"", kPassword}, {"chan", ""}}) {
        log.emplace();
        EXPECT_FALSE(init(prefix, password));
        EXPECT_TRUE(listed().empty());
        // Not one log record: an empty prefix or password counts as unset, not as a bad value.
        EXPECT_TRUE(log->records().empty());
    }
}

// One way an account program can fail: program is replaced by script, and userPassProblem and
// message are what create has to report.
struct FailingProgram {
    const char* name;
    const char* program;
    const char* script;
    bool userPassProblem;
    const char* message;
};

// Makes gtest show the parameter by its case name instead of its bytes.
void PrintTo(const FailingProgram& failing, std::ostream* out)
{
    *out << failing.name;
}

class FailingProgramTest : public SkypeComputerAccountsTest, public ::testing::WithParamInterface<FailingProgram> {};

TEST_P(FailingProgramTest, ShowsItsProblemAndLeavesNoAccount)
{
    const FailingProgram& c = GetParam();
    // Puts the shell script in place of the real program; if replaceFile skipped the test, it
    // stops here.
    replaceFile(c.program, c.script);
    if (IsSkipped()) return;
    ASSERT_TRUE(init("chan", kPassword));

    const Created failed = create(-1);
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.userPassProblem, c.userPassProblem);
    // Whatever step failed, neither the account nor its home folder is left, and nothing is
    // listed.
    EXPECT_FALSE(accountExists("chan01"));
    struct stat home {};
    EXPECT_NE(stat("/home/chan01", &home), 0);
    EXPECT_TRUE(listed().empty());
    // Exactly one box, with &owner as parent; its text starts with the message for the case and
    // continues with the system's error after a CR LF.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].parent, &owner);
    EXPECT_EQ(boxes.shown[0].caption, "New Gateway");
    EXPECT_TRUE(boxes.shown[0].message.starts_with(std::string(c.message) + "\r\nSystem reported following error:"))
        << boxes.shown[0].message;
    EXPECT_TRUE(anyContains(log->messages("Error"), "Cannot create account [chan01]"));
}

// chpasswd failing means useradd had already made the account, so it has to be removed again. A
// useradd exit of 3 is reported as a user/pass problem, and an exit of 1 as missing privileges.
INSTANTIATE_TEST_SUITE_P(
    Programs, FailingProgramTest,
    ::testing::Values(
        // chpasswd refuses the password after useradd made the account: the account goes again.
        FailingProgram{"chpasswd1", "/usr/sbin/chpasswd", "#!/bin/sh\nexit 1\n", true,
                       "Cannot create account chan01@gatewayhost, there is a user/pass problem"},
        FailingProgram{"useradd3", "/usr/sbin/useradd", "#!/bin/sh\nexit 3\n", true,
                       "Cannot create account chan01@gatewayhost, there is a user/pass problem"},
        FailingProgram{"useradd1", "/usr/sbin/useradd", "#!/bin/sh\nexit 1\n", false,
                       "Cannot create account chan01@gatewayhost. You might have not enough privileges to perform "
                       "this operation."}),
    [](const ::testing::TestParamInfo<FailingProgram>& param) { return std::string(param.param.name); });

TEST_F(SkypeComputerAccountsTest, NewPasswordReachesTheGatewaysAccountsAndKeepsTheMarks)
{
    addAccount("chan01", "old one", true);
    addAccount("chan02", "old one", true);
    addAccount("chan09", "its own", false); // matches the prefix but is not the gateway's
    // With the old password, init lists only chan01 and chan02, because chan09's own password
    // makes its logon fail.
    ASSERT_TRUE(init("chan", "old one"));
    ASSERT_EQ(listed(), (std::vector<ACCINFO>{{1, 0}, {2, 0}}));
    ASSERT_TRUE(accounts.mark(2, true));

    // The new password goes only to the listed accounts, and each of them keeps its mark.
    accounts.update("chan", "new one");

    EXPECT_TRUE(passwordIs("chan01", "new one"));
    EXPECT_TRUE(passwordIs("chan02", "new one"));
    EXPECT_TRUE(passwordIs("chan09", "its own"));
    // The marks survive the update: 1 stays free and 2 stays in use.
    EXPECT_EQ(listed(), (std::vector<ACCINFO>{{1, 0}, {2, 1}}));
    EXPECT_EQ(accounts.password(), "new one");
    EXPECT_EQ(log->text().find("new one"), std::string::npos) << "the password reached the log";

    // The same values again: nothing is listed anew.
    log.emplace();
    accounts.update("chan", "new one");
    EXPECT_TRUE(log->records().empty());
    EXPECT_EQ(listed(), (std::vector<ACCINFO>{{1, 0}, {2, 1}}));
}

// The accounts' group never reads the gateway's key: each channel has a key of its own.
TEST_F(SkypeComputerAccountsTest, MakingTheGroupLeavesTheGatewaysKeyToRoot)
{
    // The key file is made in the same temporary folder as the ini file, before the group exists.
    SecretKeyFile keyFile(data.path());
    SecretKeyFile::Key key;
    std::string error;
    ASSERT_TRUE(keyFile.loadOrCreate(key, &error)) << error;

    ASSERT_TRUE(init("chan", kPassword));
    ASSERT_TRUE(create(-1).result);
    ASSERT_TRUE(groupExists(kAccountsGroup));

    struct stat st {};
    ASSERT_EQ(stat(keyFile.path().c_str(), &st), 0);
    // After the group is made, the key still has only owner read and write and group 0, so being
    // in the accounts' group gives no read access.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, 0u);
}

} // namespace
