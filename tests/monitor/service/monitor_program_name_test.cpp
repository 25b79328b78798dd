/*
 * Checks that monitor::isMonitorProgramName accepts the monitor's program name in any letter case,
 * with or without a leading directory and with one trailing ".exe". It must reject a doubled
 * suffix, longer or shorter names, a name that appears only as a folder, and texts that are empty
 * or only a suffix. Each NameCase pairs an argv[0] text with the expected answer.
 */
#include "monitor/service/app/OtherUsers.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* argv0;
    bool monitor;
};

class MonitorProgramName : public ::testing::TestWithParam<NameCase> {};

TEST_P(MonitorProgramName, BaseNameWithoutCaseAndExe)
{
    EXPECT_EQ(monitor::isMonitorProgramName(GetParam().argv0), GetParam().monitor) << GetParam().argv0;
}

INSTANTIATE_TEST_SUITE_P(Names, MonitorProgramName,
                         ::testing::Values(NameCase{"VelmarTolvaneMon", true}, NameCase{"velmartolvanemon", true},
                                           NameCase{"VELMARTOLVANEMON.EXE", true},
                                           NameCase{"/usr/lib/velmar/VelmarTolvaneMon", true},
                                           NameCase{"./VelmarTolvaneMon.exe", true},
                                           NameCase{"VelmarTolvaneMon.exe.exe", false},
                                           NameCase{"VelmarTolvaneMonitor", false},
                                           NameCase{"VelmarTolvaneMo", false},
                                           NameCase{"/VelmarTolvaneMon/", false}, NameCase{"", false},
                                           NameCase{".exe", false}));

} // namespace
