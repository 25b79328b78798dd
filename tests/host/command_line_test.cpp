/*
 * Checks how the host reads its command line, in two steps. commandLineText joins every argument
 * after the program name with one blank each. scanCommandLine then reads that text word by word to
 * decide whether the channel starts and whether it runs in configuration mode. Together the tables
 * show that an empty argument survives the join as an extra blank, which ends the scan.
 */
#include "host/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ScanCase {
    std::string text;
    bool startsChannel;
    bool configurationMode;
};

TEST(HostCommandLine, WordsDecideWhetherAndHowTheChannelRuns)
{
    // "run" or "cfg" in any letter case starts the channel, and "cfg" alone sets configuration
    // mode. Other words are passed over: "other run" starts plainly, and in "run\tcfg run" the
    // tab-joined word matches nothing but the later "run" does.
    const std::vector<ScanCase> cases = {
        {"run", true, false},
        {"RUN", true, false},
        {"rUn", true, false},
        {"cfg", true, true},
        {"CFG", true, true},
        {"run cfg", true, true},
        {"Run CFG", true, true},
        {"cfg run", true, true},
        {"other run", true, false},
        {"run other cfg", true, true},
        {"run ", true, false},
        // An empty word ends the scan: two blanks in a row hide what follows, a leading blank hides all.
        {"run  cfg", true, false},
        {" run", false, false},
        {" run cfg", false, false},
        {"", false, false},
        // Only the blank separates words.
        {"run\tcfg", false, false},
        {"run\tcfg run", true, false},
        {"runcfg", false, false},
        {"run,cfg", false, false},
        {"ru", false, false},
        {"running", false, false},
        {"other", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("command line [" + c.text + "]");
        const host::ChannelModeWords words = host::scanCommandLine(c.text);
        EXPECT_EQ(words.startsChannel(), c.startsChannel);
        EXPECT_EQ(words.configurationMode(), c.configurationMode);
    }
}

TEST(HostCommandLine, ArgumentsJoinWithOneBlankEach)
{
    struct JoinCase {
        std::vector<const char*> argv;
        std::string text;
    };
    // The program name is never part of the text. An empty argument leaves two blanks, e.g.
    // {"run", "", "cfg"} gives "run  cfg", where the scan stops after "run".
    const std::vector<JoinCase> cases = {
        {{"VelmarTolvane"}, ""},
        {{"VelmarTolvane", "run"}, "run"},
        {{"VelmarTolvane", "run", "cfg"}, "run cfg"},
        {{"VelmarTolvane", "run", "", "cfg"}, "run  cfg"},
        {{"VelmarTolvane", "", "run"}, " run"},
        {{"VelmarTolvane", "run\tcfg"}, "run\tcfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("expected [" + c.text + "]");
        EXPECT_EQ(host::commandLineText(static_cast<int>(c.argv.size()), c.argv.data()), c.text);
    }
}

} // namespace
