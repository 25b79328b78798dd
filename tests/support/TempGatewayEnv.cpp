#include "TempGatewayEnv.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

namespace {

std::filesystem::path makeRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

std::string uniquePrefix()
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return "VelmarTest." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1)) + "." +
           std::to_string(random() % 1000000) + ".";
}

} // namespace

TempGatewayEnv::TempGatewayEnv(std::string userName)
    : root_(makeRoot()), ipcPrefix_(uniquePrefix()), userName_(std::move(userName))
{
    for (const auto& folder : {commonAppData(), dataHome(), configHome(), etc(), temp()}) {
        std::filesystem::create_directories(folder);
    }
    setVariable("VELMAR_COMMON_APPDATA", commonAppData());
    setVariable("XDG_DATA_HOME", dataHome());
    setVariable("XDG_CONFIG_HOME", configHome());
    setVariable("VELMAR_ETC", etc());
    setVariable("TMPDIR", temp());
    setVariable("VELMAR_IPC_PREFIX", ipcPrefix_);
    setVariable("VELMAR_USER_NAME", userName_);
}

TempGatewayEnv::~TempGatewayEnv()
{
    for (const auto& segment : ipcSegments()) {
        shm_unlink(("/" + ipcPrefix_ + segment).c_str());
    }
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
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(ipcPrefix_)) {
            names.push_back(name.substr(ipcPrefix_.size()));
        }
    }
    return names;
}
