/*
 * Tests the text helpers behind the service unit: building a systemd unit from a description and a
 * command line, reading the command line back, replacing the description, mapping systemctl show
 * output to service states, and writing and parsing the supervisor status text. A check of
 * processStartTime closes the file.
 */
#include "monitor/service/service/ServiceStatus.h"
#include "monitor/service/service/ServiceUnit.h"
#include "monitor/service/supervisor/SupervisorStatus.h"
#include "monitor/service/service/Systemctl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace monitor;

namespace {

std::string execStartLine(const std::string& unit)
{
    // Returns the text from "ExecStart=" up to the newline, or an empty string if there is none;
    // with no newline, npos minus start makes substr run to the end.
    const size_t start = unit.find("ExecStart=");
    return start == std::string::npos ? std::string() : unit.substr(start, unit.find('\n', start) - start);
}

TEST(ServiceUnit, HoldsWhatTheServiceNeeds)
{
    // The description is kept as given, including non-ASCII; only the program path is quoted, not
    // the argument.
    const auto unit = buildServiceUnit("Velmar Tolvane™ service", {"/opt/velmar/VelmarTolvaneMon", "service"});
    ASSERT_TRUE(unit);
    EXPECT_EQ(*unit, "[Unit]\n"
                     "Description=Velmar Tolvane™ service\n"
                     "\n"
                     "[Service]\n"
                     "Type=notify\n"
                     "ExecStart=\"/opt/velmar/VelmarTolvaneMon\" service\n"
                     "KillMode=process\n"
                     "TimeoutStopSec=infinity\n"
                     "\n"
                     "[Install]\n"
                     "WantedBy=multi-user.target\n");
}

TEST(ServiceUnit, EscapesThePathAndReadsItBackUncut)
{
    struct Case {
        std::string path;
        std::string execStart;
    };
    // A 300-character folder checks that the path is not cut at any length.
    const std::string longFolder(300, 'a');
    // % and $ are doubled, and quote and backslash get a backslash, for example "/opt/100%/Mon"
    // becomes "/opt/100%%/Mon". UTF-8 bytes pass unchanged, and unitCommandLine undoes each
    // escape.
    const std::vector<Case> cases = {
        {"/opt/with space/Mon", R"(ExecStart="/opt/with space/Mon" service)"},
        {"/opt/100%/Mon", R"(ExecStart="/opt/100%%/Mon" service)"},
        {"/opt/%n%%/Mon", R"(ExecStart="/opt/%%n%%%%/Mon" service)"},
        {"/opt/$HOME/${X}/Mon", R"(ExecStart="/opt/$$HOME/$${X}/Mon" service)"},
        {R"(/opt/a"b/Mon)", R"(ExecStart="/opt/a\"b/Mon" service)"},
        {R"(/opt/a\b\\/Mon)", R"(ExecStart="/opt/a\\b\\\\/Mon" service)"},
        {"/opt/\xc3\xa9t\xc3\xa9/Mon", "ExecStart=\"/opt/\xc3\xa9t\xc3\xa9/Mon\" service"},
        {"/" + longFolder + "/Mon", "ExecStart=\"/" + longFolder + "/Mon\" service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto unit = buildServiceUnit("d", {c.path, "service"});
        ASSERT_TRUE(unit);
        EXPECT_EQ(execStartLine(*unit), c.execStart);
        EXPECT_EQ(unitCommandLine(*unit), (std::vector<std::string>{c.path, "service"}));
    }
}

TEST(ServiceUnit, RefusesWhatWouldStartSomethingElse)
{
    // Refused: a control character in any argument (newline, tab, bell, DEL, carriage return), a
    // relative program path, or an empty command line.
    const std::vector<std::vector<std::string>> refused = {
        {"/opt/new\nline/Mon", "service"},
        {"/opt/tab\t/Mon", "service"},
        {"/opt/bell\x07/Mon", "service"},
        {"/opt/del\x7f/Mon", "service"},
        {"/opt/Mon", "serv\rice"},
        {"relative/Mon", "service"},
        {},
    };
    for (const auto& commandLine : refused) {
        SCOPED_TRACE(commandLine.empty() ? "(empty)" : commandLine.front());
        EXPECT_FALSE(buildServiceUnit("d", commandLine));
    }
    // A newline in the description is refused as well.
    EXPECT_FALSE(buildServiceUnit("two\nlines", {"/opt/Mon"}));
}

TEST(ServiceUnit, ReadsOnlyCommandLinesItCanRunWithoutSystemd)
{
    // Unquoted words split on runs of blanks, and a quoted part stays one argument.
    EXPECT_EQ(unitCommandLine("ExecStart=/bin/true\n"), std::vector<std::string>{"/bin/true"});
    EXPECT_EQ(unitCommandLine("ExecStart=/bin/echo  a \"b c\"\n"),
              (std::vector<std::string>{"/bin/echo", "a", "b c"}));
    // Anything that only systemd would expand or treat specially yields nullopt rather than a
    // guess: a missing ExecStart, a % specifier, a $ variable, a "-" prefix, an unclosed quote, a
    // backslash escape or an empty value.
    for (const char* unit : {"[Service]\nType=notify\n", "ExecStart=/bin/echo %n\n", "ExecStart=/bin/echo $HOME\n",
                             "ExecStart=-/bin/true\n", "ExecStart=\"/bin/true\n", "ExecStart=/bin/echo \\n\n",
                             "ExecStart=\n"}) {
        SCOPED_TRACE(unit);
        EXPECT_FALSE(unitCommandLine(unit));
    }
}

TEST(ServiceUnit, DescriptionIsReplacedInPlace)
{
    const auto unit = buildServiceUnit("old", {"/opt/Mon", "service"});
    ASSERT_TRUE(unit);
    // The new description's % is doubled, the old text is gone and the command line is unchanged.
    const auto changed = withUnitDescription(*unit, "new 100%");
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->find("\nDescription=new 100%%\n"), std::string::npos);
    EXPECT_EQ(changed->find("old"), std::string::npos);
    EXPECT_EQ(unitCommandLine(*changed), unitCommandLine(*unit));
    EXPECT_FALSE(withUnitDescription(*unit, "bad\ndescription"));
}

TEST(SystemctlShow, MapsUnitStatesToServiceStates)
{
    struct Case {
        const char* output;
        std::int32_t state;
    };
    // not-found gives -1 whatever the active state. activating gives 2, deactivating 3, active and
    // reloading 4, inactive and failed 1. Key order and a missing final newline do not matter,
    // while an unknown, missing or cut-off value gives 0.
    const Case cases[] = {
        {"LoadState=not-found\nActiveState=inactive\n", -1},
        {"LoadState=loaded\nActiveState=activating\n", 2},
        {"LoadState=loaded\nActiveState=deactivating\n", 3},
        {"LoadState=loaded\nActiveState=active\n", 4},
        {"LoadState=loaded\nActiveState=reloading\n", 4},
        {"LoadState=loaded\nActiveState=inactive\n", 1},
        {"LoadState=loaded\nActiveState=failed\n", 1},
        {"ActiveState=active\nLoadState=loaded", 4},
        {"LoadState=loaded\nActiveState=maintenance\n", 0},
        {"LoadState=loaded\n", 0},
        {"", 0},
        {"LoadState=loaded\nActiveState=activ\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(stateFromSystemctlShow(c.output), c.state);
    }
}

TEST(SupervisorStatusFile, RoundTripsAndRefusesDamage)
{
    const SupervisorStatus status{SERVICE_STOP_PENDING, 4242, 987654321, 7, 5000};
    EXPECT_EQ(parseSupervisorStatus(formatSupervisorStatus(status)), status);
    // Damaged forms: empty text, missing keys, a state of 9, a pid of 0, a pid that is not a
    // number, and a key with no value.
    for (const char* damaged : {"", "state=3\npid=1\n", "state=9\npid=1\nstarttime=1\ncheckpoint=0\nwaithint=0\n",
                                "state=3\npid=0\nstarttime=1\ncheckpoint=0\nwaithint=0\n",
                                "state=3\npid=x\nstarttime=1\ncheckpoint=0\nwaithint=0\n",
                                "state=3\npid=1\nstarttime=1\ncheckpoint=0\nwaithint"}) {
        SCOPED_TRACE(damaged);
        EXPECT_FALSE(parseSupervisorStatus(damaged));
    }
}

TEST(SupervisorStatusFile, StartTimeTellsProcessesApart)
{
    // The start time is the same when read twice for one process, is found for pid 1, and is
    // nullopt for a negative pid.
    const auto own = processStartTime(getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(processStartTime(getpid()), own);
    EXPECT_NE(processStartTime(1), std::nullopt);
    EXPECT_FALSE(processStartTime(-5));
}

} // namespace
