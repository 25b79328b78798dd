/*
 * Runs code in forked children and checks the log lines that enableGatewayPrivileges and
 * loadCurrentUserProfile write there. This way capabilities can be dropped, or the uid changed,
 * without touching the test process. childLog turns each captured record into one line and
 * collects lines until an empty one. It then expects the child to exit with 0, so the child's own
 * _exit(3) or _exit(4) fails the test.
 */
#include "monitor/service/presentation/CurrentUserProfile.h"
#include "monitor/service/accounts/GatewayRights.h"

#include "support/ForkedChild.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/capability.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using vt_test::LogCapture;

// Runs `body` in a forked child with a log capture of its own and returns the child's log records as
// "Level: message" lines (one per record), so that a child can lose rights without touching the test process.
std::vector<std::string> childLog(std::function<void()> body, std::optional<ForkedChild::Account> runAs = {})
{
    // The lambda runs only in the child; body is captured by reference.
    ForkedChild child(
        [&](const ForkedChild::Output& out) {
            LogCapture log;
            body();
            for (const auto& record : log.records()) {
                std::string message = record.message; // a record's second line joins its first
                // Replacing "\r\n" with one space shortens the message, so searching again from at
                // is enough: "a\r\nb" becomes "a b".
                for (size_t at = message.find("\r\n"); at != std::string::npos; at = message.find("\r\n", at)) {
                    message.replace(at, 2, " ");
                }
                out.line(record.level + ": " + message);
            }
            return 0;
        },
        runAs);
    std::vector<std::string> lines;
    // Each sent line is at least "Level: ", so an empty read marks the end of output.
    for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) lines.push_back(line);
    EXPECT_EQ(child.wait(), 0);
    return lines;
}

void dropPermitted(cap_value_t capability)
{
    cap_t caps = cap_get_proc();
    // Cleared from the permitted set too, so nothing later in this process can raise it again.
    cap_set_flag(caps, CAP_PERMITTED, 1, &capability, CAP_CLEAR);
    cap_set_flag(caps, CAP_EFFECTIVE, 1, &capability, CAP_CLEAR);
    const int set = cap_set_proc(caps);
    cap_free(caps);
    // Exit code 3 makes childLog's wait check fail.
    if (set != 0) _exit(3);
}

TEST(GatewayRights, ServiceRaisesAllFourSetsAndTheWindowOnlyTheFirst)
{
    if (geteuid() != 0) GTEST_SKIP() << "the rights are only permitted to root here";
    const auto service = childLog([] { monitor::enableGatewayPrivileges(true); });
    EXPECT_EQ(service, (std::vector<std::string>{"Info: Gateway rights set01 updated", "Info: Gateway rights set02 updated",
                                                 "Info: Gateway rights set03 updated",
                                                 "Info: Gateway rights set04 updated"}));
    const auto window = childLog([] { monitor::enableGatewayPrivileges(false); });
    EXPECT_EQ(window, (std::vector<std::string>{"Info: Gateway rights set01 updated"}));
}

TEST(GatewayRights, ProcessWithoutTheCapabilityLogsTheFailedSet)
{
    const auto lines = childLog([] {
        dropPermitted(CAP_KILL);
        monitor::enableGatewayPrivileges(false);
        // Still raised effective: the raise asks for it from the permitted set.
        cap_t caps = cap_get_proc();
        cap_flag_value_t effective = CAP_SET;
        cap_get_flag(caps, CAP_KILL, CAP_EFFECTIVE, &effective);
        cap_free(caps);
        // Exit code 4 marks CAP_KILL still effective after the failed raise.
        if (effective == CAP_SET) _exit(4);
    });
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("Error: Cannot update rights:")) << lines[0];
    EXPECT_NE(lines[0].find(std::strerror(EPERM)), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "Error: Failed to update gateway rights set01");
}

TEST(CurrentUserProfile, AccountWithAHomeLoadsAndOneWithoutAnEntryNamesTheStep)
{
    if (geteuid() != 0) GTEST_SKIP() << "switching to an account without a passwd entry needs root";
    EXPECT_TRUE(testsupport::hasLine(childLog([] { monitor::loadCurrentUserProfile(); }),
                         "Info: Current user profile successfully loaded"));
    if (getpwuid(54321)) GTEST_SKIP() << "uid 54321 has an account here";
    // Uid and gid 54321, checked above to have no passwd entry.
    const auto lines = childLog([] { monitor::loadCurrentUserProfile(); }, ForkedChild::Account{54321, 54321});
    // The error number is logged as its decimal value, not as text.
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Current user profile - could not get gateway starter info: " +
                                               std::to_string(ENOENT)}));
}

} // namespace
