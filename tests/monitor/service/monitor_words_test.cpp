/*
 * Checks that scanMonitorWords sets its service and close flags when either word appears in any
 * argument, in any letter case and with blanks around it. The words may come as separate arguments
 * or together inside one text. Words that only contain or extend them, or that are joined to each
 * other, set nothing. Each case gives the arguments after the program name and the two expected
 * flags.
 */
#include "monitor/service/app/MonitorWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using monitor::MonitorWords;
using monitor::scanMonitorWords;

namespace {

struct WordsCase {
    const char* name;
    std::vector<std::string> arguments; // after the program name
    bool service;
    bool close;
};

class MonitorWordsScan : public ::testing::TestWithParam<WordsCase> {};

TEST_P(MonitorWordsScan, FindsTheWordsAnywhereInAnyCase)
{
    // argv[0] holds a program name, as a real argument vector would. The other pointers point into
    // the current case's strings, which outlive the scan.
    std::vector<const char*> argv{"VelmarTolvaneMon"};
    for (const auto& argument : GetParam().arguments)
        argv.push_back(argument.c_str());
    const MonitorWords words = scanMonitorWords(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(words.service, GetParam().service);
    EXPECT_EQ(words.close, GetParam().close);
}

INSTANTIATE_TEST_SUITE_P(
    Words, MonitorWordsScan,
    ::testing::Values(WordsCase{"none", {}, false, false},
                      WordsCase{"service", {"service"}, true, false},
                      WordsCase{"capitals", {"SERVICE"}, true, false},
                      WordsCase{"mixedCase", {"Close"}, false, true},
                      WordsCase{"close", {"close"}, false, true},
                      WordsCase{"closeServiceAsTwo", {"close", "service"}, true, true},
                      WordsCase{"closeServiceAsOneText", {"close service"}, true, true},
                      WordsCase{"amongOtherWords", {"-x", "now", "service", "later"}, true, false},
                      WordsCase{"blanksAround", {"  close  "}, false, true},
                      WordsCase{"otherWordsOnly", {"run", "cfg", "closed", "services"}, false, false},
                      WordsCase{"wordInsideAnother", {"closeservice"}, false, false},
                      WordsCase{"emptyArgument", {"", "close"}, false, true}),
    [](const ::testing::TestParamInfo<WordsCase>& param) { return std::string(param.param.name); });

} // namespace
