/*
 * Checks that CDesktopOpener::open runs the first "xdg-open" in PATH detached, with the path as
 * its single argument. It also checks that, for root with SUDO_UID or PKEXEC_UID set, the opener
 * runs as that uid without root's HOME or environment, and that open refuses when no opener exists
 * or the argument is "--help" or empty. RecordingOpener points PATH, through the TempGatewayEnv,
 * at a script that writes one line per run: "uid HOME mark args". waitForRecord polls for that
 * line.
 */
#include "monitor/service/presentation/IDesktopOpener.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An "xdg-open" first in PATH that writes who ran it, its HOME, the variable VELMAR_TEST_MARK ("none" without
// it) and its arguments.
class RecordingOpener {
public:
    explicit RecordingOpener(TempGatewayEnv& env)
    {
        // Outside the environment's private folder: it may run as another user, who must reach the script
        // and write the record.
        char name[] = "/tmp/vt-opener-XXXXXX";
        // mkdtemp fills in the XXXXXX in place; a failure is only recorded, and construction goes
        // on.
        if (mkdtemp(name) == nullptr)
            ADD_FAILURE() << "cannot make a folder for the opener";
        m_folder = name;
        using std::filesystem::perms;
        // 0755: another uid can reach and run the script but cannot change it.
        std::filesystem::permissions(m_folder, perms::owner_all | perms::group_read | perms::group_exec |
                                                   perms::others_read | perms::others_exec);
        std::filesystem::create_directory(m_folder + "/out");
        // Open to all, so an opener running under another uid can still write the record.
        std::filesystem::permissions(m_folder + "/out", perms::all);
        const std::string script = m_folder + "/xdg-open";
        // The script writes to ".tmp" and then renames it, so the record only appears once it is
        // whole and waitForRecord never reads half a line.
        std::ofstream(script) << "#!/bin/sh\necho \"$(id -u) $HOME ${VELMAR_TEST_MARK:-none} $*\" > " << record() << ".tmp\nmv "
                              << record() << ".tmp " << record() << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
        const char* path = std::getenv("PATH");
        // Prepended, so this script is found before any system xdg-open.
        env.setVariable("PATH", m_folder + ":" + (path ? path : "/usr/bin:/bin"));
    }
    ~RecordingOpener()
    {
        std::error_code error;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(m_folder, error);
    }

    std::string record() const { return m_folder + "/out/record"; }
    // The line the opener wrote; empty when it never ran.
    std::string waitForRecord() const
    {
        if (!testsupport::waitUntil([&] { return std::filesystem::exists(record()); }))
            return {};
        std::ifstream in(record());
        std::string line;
        std::getline(in, line);
        return line;
    }

private:
    std::string m_folder;
};

TEST(DesktopOpener, StartsXdgOpenDetachedWithThePathAsItsOneArgument)
{
    TempGatewayEnv env;
    // Both unset, so open runs the opener as this process's own uid even under sudo.
    env.unsetVariable("SUDO_UID");
    env.unsetVariable("PKEXEC_UID");
    RecordingOpener opener(env);
    monitor::CDesktopOpener desktop;
    const std::string path = "/var/lib/_Velmar Tolvane/Logs/VelmarTolvaneMonitor.log";
    ASSERT_TRUE(desktop.open(path));
    std::ostringstream expected;
    expected << geteuid() << " ";
    const std::string line = opener.waitForRecord();
    EXPECT_TRUE(line.starts_with(expected.str())) << line;
    EXPECT_TRUE(line.ends_with(" " + path)) << line;
    // Nothing is left for this process to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(DesktopOpener, ARootWindowOpensAsTheDesktopUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can open as another user";
    for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
        // A fresh environment per variable, so each one is tested alone.
        TempGatewayEnv env;
        env.unsetVariable("SUDO_UID");
        env.unsetVariable("PKEXEC_UID");
        env.setVariable(variable, "65534");
        env.setVariable("VELMAR_TEST_MARK", "root-only");
        RecordingOpener opener(env);
        monitor::CDesktopOpener desktop;
        ASSERT_TRUE(desktop.open("/tmp/some.log"));
        const std::string line = opener.waitForRecord();
        EXPECT_TRUE(line.starts_with("65534 ")) << variable << ": " << line;
        EXPECT_TRUE(line.ends_with(" /tmp/some.log")) << line;
        // HOME must belong to the target account, not root.
        EXPECT_EQ(line.find(" /root "), std::string::npos) << line;
        // Root's environment stays with root.
        EXPECT_NE(line.find(" none /tmp/some.log"), std::string::npos) << line;
    }
}

TEST(DesktopOpener, RefusesWhatItCannotOpen)
{
    TempGatewayEnv env;
    // The temporary root holds no xdg-open at this point.
    env.setVariable("PATH", env.root().string());
    monitor::CDesktopOpener desktop;
    EXPECT_FALSE(desktop.open("/tmp/some.log")); // no xdg-open to run
    // With an opener now present, the next two refusals come from the argument alone.
    RecordingOpener opener(env);
    EXPECT_FALSE(desktop.open("--help"));
    EXPECT_FALSE(desktop.open(""));
}

} // namespace
