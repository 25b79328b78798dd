/*
 * Tests the folder and account helpers: environment overrides, and fallbacks taken from the passwd
 * entry of the effective user rather than from $HOME. They also cover the folder of the library
 * holding the core code and the monotonic millisecond tick count. Forked children check the
 * answers after an account switch and from a separate program linked against the shared libraries.
 */
#include "platform/KnownFolders.h"
#include "platform/LibraryFolder.h"
#include "platform/TickCount.h"
#include "platform/UserAccount.h"

#include "support/ForkedChild.h"
#include "support/TempGatewayEnv.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>

namespace {

// Throws rather than return null when the effective user has no entry; the result points into
// getpwuid's static storage, so a later lookup may overwrite it.
const passwd& ownEntry()
{
    const passwd* entry = getpwuid(geteuid());
    if (entry == nullptr) {
        throw std::runtime_error("the test account has no passwd entry");
    }
    return *entry;
}

TEST(KnownFolders, OverridesWinAndFallbacksComeFromThePasswdEntry)
{
    TempGatewayEnv env;
    // $HOME pointing elsewhere must not move the account's folders.
    env.setVariable("HOME", "/nowhere");
    const std::string home = ownEntry().pw_dir;

    struct Case {
        const char* variable;
        std::optional<std::string> value; // nullopt: unset
        std::function<std::string()> folder;
        std::string expected;
    };
    // Each case sets or unsets one variable and reads one helper. An override must be absolute,
    // and a relative or empty one falls back; trailing slashes are trimmed. The registry helpers
    // add velmar/registry.ini under their folder.
    const Case cases[] = {
        {"VELMAR_COMMON_APPDATA", "/srv/common", platform::commonAppDataFolder, "/srv/common"},
        {"VELMAR_COMMON_APPDATA", "/srv/common//", platform::commonAppDataFolder, "/srv/common"},
        {"VELMAR_COMMON_APPDATA", std::nullopt, platform::commonAppDataFolder, "/var/lib"},
        {"VELMAR_COMMON_APPDATA", "relative/path", platform::commonAppDataFolder, "/var/lib"},
        {"VELMAR_COMMON_APPDATA", "", platform::commonAppDataFolder, "/var/lib"},
        {"XDG_DATA_HOME", "/srv/data", platform::localAppDataFolder, "/srv/data"},
        {"XDG_DATA_HOME", std::nullopt, platform::localAppDataFolder, home + "/.local/share"},
        {"XDG_DATA_HOME", "data", platform::localAppDataFolder, home + "/.local/share"},
        {"XDG_CONFIG_HOME", "/srv/config", platform::roamingAppDataFolder, "/srv/config"},
        {"XDG_CONFIG_HOME", std::nullopt, platform::roamingAppDataFolder, home + "/.config"},
        {"XDG_CONFIG_HOME", "/srv/config", platform::userRegistryFile, "/srv/config/velmar/registry.ini"},
        {"XDG_CONFIG_HOME", std::nullopt, platform::userRegistryFile, home + "/.config/velmar/registry.ini"},
        {"VELMAR_ETC", "/srv/etc", platform::machineRegistryFile, "/srv/etc/velmar/registry.ini"},
        {"VELMAR_ETC", std::nullopt, platform::machineRegistryFile, "/etc/velmar/registry.ini"},
        {"TMPDIR", "/srv/tmp", platform::tempFolder, "/srv/tmp"},
        {"TMPDIR", std::nullopt, platform::tempFolder, "/tmp"},
        {"VELMAR_USER_NAME", "channel07", platform::accountName, "channel07"},
        {"VELMAR_USER_NAME", std::nullopt, platform::accountName, ownEntry().pw_name},
        {"VELMAR_USER_NAME", "", platform::accountName, ownEntry().pw_name},
    };
    // Cases share one environment, so a variable set by one case stays set for later ones until a
    // case changes it.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("(unset)"));
        if (c.value) {
            env.setVariable(c.variable, *c.value);
        } else {
            env.unsetVariable(c.variable);
        }
        EXPECT_EQ(c.folder(), c.expected);
    }
}

TEST(KnownFolders, HomeComesFromThePasswdEntryOfTheEffectiveUser)
{
    TempGatewayEnv env;
    env.setVariable("HOME", "/nowhere");
    std::string home = ownEntry().pw_dir;
    // The helper is expected to return the home folder without trailing slashes, except that a
    // bare "/" stays.
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    EXPECT_EQ(platform::homeFolder(), home);

    // A process that switched accounts gets the new account's name and home, whatever it inherited.
    const auto account = ForkedChild::unprivilegedAccount();
    if (!account) {
        GTEST_SKIP() << "switching accounts needs root";
    }
    // Unset, so the child's name must come from its passwd entry and not from an override.
    env.unsetVariable("VELMAR_USER_NAME");
    ForkedChild child(
        [](const ForkedChild::Output& out) {
            // Runs after the child has switched to the unprivileged account, so both answers must
            // be that account's.
            out.line(platform::accountName() + " " + platform::homeFolder());
            return 0;
        },
        account);
    const passwd* nobody = getpwuid(account->uid);
    ASSERT_NE(nobody, nullptr);
    EXPECT_EQ(child.readLine(), std::string(nobody->pw_name) + " " + nobody->pw_dir);
    EXPECT_EQ(child.wait(), 0);
}

std::string folderOf(const std::string& file)
{
    char resolved[PATH_MAX];
    if (realpath(file.c_str(), resolved) == nullptr) {
        return {};
    }
    const std::string path = resolved;
    // The trailing slash is kept, e.g. "/usr/lib/x.so" gives "/usr/lib/", and a path that cannot
    // be resolved gives an empty string.
    return path.substr(0, path.rfind('/') + 1);
}

TEST(LibraryFolder, IsTheFolderOfTheFileThatHoldsTheCoreCode)
{
    // The tests link the core objects into their own program.
    EXPECT_EQ(platform::coreLibraryFolder(), folderOf("/proc/self/exe"));

    // A program linked against the gateway's libraries gets their folder, not its own.
    ForkedChild probe([](const ForkedChild::Output& out) {
        // The probe prints to stdout, so stdout is pointed at the pipe the parent reads; 127 is
        // returned only if execl fails.
        dup2(out.fd(), STDOUT_FILENO);
        const char* program = VT_TESTS_DIR "/core_library_folder_probe";
        execl(program, program, static_cast<char*>(nullptr));
        return 127;
    });
    // The probe's answer must be the folder of the base library, not the tests folder the probe
    // runs from.
    EXPECT_EQ(probe.readLine(), folderOf(VT_BIN_DIR "/libVelmarTolvaneBase.so"));
    EXPECT_EQ(probe.wait(), 0);
}

std::uint64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds become milliseconds and nanoseconds are cut to whole milliseconds, e.g. 2 s and
    // 345,678,901 ns give 2345.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

TEST(TickCount, FollowsTheMonotonicClockInMilliseconds)
{
    const auto before = monotonicMs();
    const auto tick = platform::tickCount64();
    const auto after = monotonicMs();
    // The tick must fall between two clock readings taken around it, which holds only if it uses
    // the same clock and unit.
    EXPECT_LE(before, tick);
    EXPECT_LE(tick, after);
    std::uint64_t last = tick;
    // A thousand reads in a row must never go backwards.
    for (int i = 0; i < 1000; ++i) {
        const auto now = platform::tickCount64();
        ASSERT_GE(now, last);
        last = now;
    }
}

} // namespace
