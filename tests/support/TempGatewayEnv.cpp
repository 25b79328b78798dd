#include "TempGatewayEnv.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

namespace {

std::filesystem::path makeRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        // Failure throws, so no environment is set up around a folder that does not exist.
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

std::string uniquePrefix()
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    // The process id, a process-wide counter and a random part keep prefixes apart across
    // concurrent processes and across objects of one process, e.g. "VelmarTest.4242.0.123456.".
    return "VelmarTest." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1)) + "." +
           std::to_string(random() % 1000000) + ".";
}

} // namespace

TempGatewayEnv::TempGatewayEnv(std::string userName)
    : root_(makeRoot()), ipcPrefix_(uniquePrefix()), userName_(std::move(userName))
{
    // The folders exist before the variables point at them.
    for (const auto& folder : {commonAppData(), dataHome(), configHome(), etc(), temp(), runDir()}) {
        std::filesystem::create_directories(folder);
    }
    writeSystemctlStub();
    setVariable("VELMAR_COMMON_APPDATA", commonAppData());
    setVariable("XDG_DATA_HOME", dataHome());
    setVariable("XDG_CONFIG_HOME", configHome());
    setVariable("VELMAR_ETC", etc());
    setVariable("TMPDIR", temp());
    setVariable("VELMAR_IPC_PREFIX", ipcPrefix_);
    setVariable("VELMAR_USER_NAME", userName_);
    setVariable("VELMAR_RUN_DIR", runDir());
    setVariable("VELMAR_SERVICE_MANAGER", "builtin");
    setVariable("VELMAR_SYSTEMCTL", systemctlStub());
}

TempGatewayEnv::~TempGatewayEnv()
{
    for (const auto& segment : ipcSegments()) {
        // Segments are found by prefix in /dev/shm, and shm_unlink takes the name with a leading
        // '/'.
        shm_unlink(("/" + ipcPrefix_ + segment).c_str());
    }
    // Each name appears once in saved_, holding its value from before the first change. An absent
    // value means it was unset, so it is unset again.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void TempGatewayEnv::createGatewayFolders() const
{
    std::filesystem::create_directories(channelDataFolder());
    std::filesystem::create_directories(configFolder());
}

void TempGatewayEnv::setVariable(const std::string& name, const std::string& value)
{
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void TempGatewayEnv::unsetVariable(const std::string& name)
{
    remember(name);
    unsetenv(name.c_str());
}

void TempGatewayEnv::remember(const std::string& name)
{
    // Only the first change of a name is remembered, so setting a variable twice still restores
    // the value it had before this object.
    for (const auto& entry : saved_) {
        if (entry.first == name) {
            return;
        }
    }
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

std::vector<std::string> TempGatewayEnv::ipcSegments() const
{
    // POSIX shared memory lives in /dev/shm on Linux.
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload yields no entries instead of throwing when /dev/shm cannot be read.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(ipcPrefix_)) {
            names.push_back(name.substr(ipcPrefix_.size()));
        }
    }
    return names;
}

namespace {

// The suffix is appended to the stub's full path, giving the sibling files .calls, .output and
// .exit.
std::filesystem::path systemctlFile(const std::filesystem::path& stub, const char* suffix)
{
    return stub.string() + suffix;
}

} // namespace

void TempGatewayEnv::writeSystemctlStub() const
{
    // Each call is one line: its arguments, each ended by the unit separator 0x1F.
    std::filesystem::create_directories(systemctlStub().parent_path());
    const std::string calls = systemctlFile(systemctlStub(), ".calls").string();
    const std::string output = systemctlFile(systemctlStub(), ".output").string();
    const std::string exitCode = systemctlFile(systemctlStub(), ".exit").string();
    std::ofstream script(systemctlStub());
    // \037 is octal for 0x1F. After logging, the script prints the .output file when present and
    // exits with the .exit file's number when present, else with 0.
    script << "#!/bin/sh\n"
           << "for argument in \"$@\"; do printf '%s\\037' \"$argument\"; done >> '" << calls << "'\n"
           << "printf '\\n' >> '" << calls << "'\n"
           << "[ -f '" << output << "' ] && cat '" << output << "'\n"
           << "[ -f '" << exitCode << "' ] && exit \"$(cat '" << exitCode << "')\"\n"
           << "exit 0\n";
    script.close();
    // Mode 0750 lets the owner and the group run the script.
    std::filesystem::permissions(systemctlStub(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec);
}

void TempGatewayEnv::scriptSystemctl(const std::string& output, int exitCode) const
{
    std::ofstream(systemctlFile(systemctlStub(), ".output"), std::ios::binary) << output;
    // Both files persist, so every later call of the stub prints this output and exits with this
    // code.
    std::ofstream(systemctlFile(systemctlStub(), ".exit")) << exitCode;
}

std::vector<std::vector<std::string>> TempGatewayEnv::systemctlCalls() const
{
    std::vector<std::vector<std::string>> calls;
    std::ifstream recorded(systemctlFile(systemctlStub(), ".calls"), std::ios::binary);
    std::string line;
    while (std::getline(recorded, line)) {
        std::vector<std::string> arguments;
        size_t start = 0;
        // Only text ended by 0x1F becomes an argument. The empty tail after the last separator is
        // dropped, and a call without arguments yields an empty list, e.g. "start\x1Funit\x1F"
        // gives {"start", "unit"}.
        for (size_t end; (end = line.find('\x1f', start)) != std::string::npos; start = end + 1)
            arguments.push_back(line.substr(start, end - start));
        calls.push_back(std::move(arguments));
    }
    return calls;
}
