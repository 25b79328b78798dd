/*
 * Checks two helpers of the channel's Skype side: the reader that takes the saved default user
 * from a profile folder's shared.xml, run over a table of file contents each in a fresh temporary
 * folder, and the scope timer that logs a warning only when a scope outlasts its threshold in
 * milliseconds.
 */
#include "channel/skypeclient/SkypeUserProfile.h"
#include "channel/skype/TimeCheck.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

TEST(SkypeUserProfile, ReadsTheSavedDefaultUser)
{
    struct Case {
        const char* name;
        std::string content;
        bool found;
        std::string user;
    };
    // Names come back lowercased, and a missing savecredentials counts as saved; the NUL case
    // passes length 57 so the NUL and the text after it reach the file.
    const Case cases[] = {
        {"no savecredentials", "<config><default>ChanUser07</default></config>", true, "chanuser07"},
        {"saved", "<Default>alice</Default>\n<SaveCredentials>1</SaveCredentials>", true, "alice"},
        {"saved with blanks", "<default>bob</default><savecredentials> 1 </savecredentials>", true, "bob"},
        {"not saved", "<default>ChanUser07</default><savecredentials>0</savecredentials>", false, ""},
        {"savecredentials unclosed", "<default>bob</default><savecredentials>1", false, ""},
        {"savecredentials not a number", "<default>bob</default><savecredentials>yes</savecredentials>", false, ""},
        {"default unclosed", "<default>bob", false, ""},
        {"close before open", "</default>bob<default>", false, ""},
        {"no default", "<config/>", false, ""},
        {"empty default", "<default></default>", true, ""},
        {"text after a NUL is not read", std::string("<default>a</default>\0<savecredentials>0</savecredentials>",
                                                     57),
         true, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt_test::TempFolder folder;
        vt_test::writeFileBytes(folder.file("shared.xml"), c.content);
        // Starting from a non-empty name shows the reader overwrites it, with an empty name on
        // failure.
        std::string user = "stale";
        EXPECT_EQ(CSkypeUserProfile::readDefaultUser(folder.path() + "/", &user), c.found);
        EXPECT_EQ(user, c.user);
    }
    // With no shared.xml at all, the reader fails and still clears the name.
    vt_test::TempFolder empty;
    std::string user = "stale";
    EXPECT_FALSE(CSkypeUserProfile::readDefaultUser(empty.path() + "/", &user));
    EXPECT_EQ(user, "");
}

TEST(TimeCheck, WarnsOnlyAboutSlowScopes)
{
    vt_test::LogCapture log;
    {
        // A one-hour threshold is never reached, so this scope logs nothing.
        CTimeCheck quick("Quick [1]", 3600 * 1000);
    }
    {
        // With a zero threshold, the time beyond it equals the elapsed time, so the 20 ms sleep
        // bounds the number logged.
        CTimeCheck slow("UserStatus [2]", 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto warnings = log.messages("Warning");
    ASSERT_EQ(warnings.size(), 1u);
    std::smatch match;
    const std::regex expected(">>>>>>>>>>>>>>> UserStatus \\[2\\] - overtimed operation with (\\d+) msec");
    ASSERT_TRUE(std::regex_match(warnings[0], match, expected)) << warnings[0];
    EXPECT_GE(std::stoi(match[1]), 20) << "the time beyond the threshold";
}

} // namespace
