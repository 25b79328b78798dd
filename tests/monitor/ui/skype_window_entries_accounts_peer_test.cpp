// Root's window reads the window entries in a channel account's Skype folder, which that account controls:
// what the account puts there (a FIFO, a link to a device, a huge file) is skipped with a warning, the window
// keeps answering and command 1169's count of Skype clients stays right.
#include "channel/skypeclient/SkypeMainWindows.h"
#include "monitor/service/channels/SkypeClients.h"
#include "skype/protocol/SkypeWindows.h"

#include "support/LogCapture.h"
#include "support/RunAsAccount.h"
#include "support/WaitUntil.h"
#include "support/monitor/ThreeChannelAccounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

namespace skype_window_entries_test {
namespace {

using namespace std::chrono_literals;

class WindowEntriesOfAChannel : public vt_test::ThreeChannelAccounts {};

TEST_F(WindowEntriesOfAChannel, UnsafeEntriesAreSkippedAndTheCountStaysRight)
{
    const std::string account = accountName(2);
    const passwd* entry = getpwnam(account.c_str());
    ASSERT_NE(entry, nullptr);
    const vt_test::LocalAccount owner{entry->pw_uid, entry->pw_gid, entry->pw_dir};
    const auto channel = manager->channelByAccount(2);
    ASSERT_TRUE(channel);
    const std::string skypeFolder = channel->process()->skypeFolder();
    ASSERT_FALSE(skypeFolder.empty());

    // What vtgw02 may put among its entries: a FIFO, a link to a device, a file too large for an entry, and
    // the entry of a client that really runs.
    const std::string windows = skypeFolder + "windows";
    ASSERT_EQ(vt_test::runAsAccount({"/bin/mkdir", "-p", windows}, owner), 0);
    ASSERT_EQ(vt_test::runAsAccount({"/usr/bin/mkfifo", windows + "/1.window"}, owner), 0);
    ASSERT_EQ(vt_test::runAsAccount({"/bin/ln", "-s", "/dev/zero", windows + "/2.window"}, owner), 0);
    ASSERT_EQ(vt_test::runAsAccount({"/usr/bin/truncate", "-s", "1M", windows + "/3.window"}, owner), 0);
    const auto client = vt_test::startAsAccount({"/bin/sleep", "60"}, owner);
    skype::SkypeWindow main;
    main.className = "tSkMainForm.UnicodeClass";
    main.pid = client->pid();
    ASSERT_TRUE(testsupport::waitUntil([&] { return (main.startTime = skype::processStartTime(main.pid)) != 0; }));
    const std::string text = skype::windowEntryText(main);
    ASSERT_EQ(vt_test::runAsAccount({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", text,
                                     windows + "/4.window"},
                                    owner),
              0);

    vt_test::LogCapture log;
    auto counted = std::async(std::launch::async, [&] {
        return monitor::closeSkypeClients(monitor::skypeClientFolders(manager->channelsInOrder()), true);
    });
    if (counted.wait_for(1s) != std::future_status::ready) {
        ADD_FAILURE() << "the count did not answer within 1 s";
        // A reader held in the FIFO's open lets go once a writer comes and goes.
        const int writer = ::open((windows + "/1.window").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_EQ(counted.get(), 1);
    const auto warnings = log.messages("Warning");
    for (const char* name : {"1.window", "2.window", "3.window"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& line) {
            return line.starts_with("Skype window entry skipped in " + skypeFolder) &&
                   line.find(name) != std::string::npos;
        }));
    }
}

} // namespace
} // namespace skype_window_entries_test
