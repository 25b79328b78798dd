#include "skype/protocol/TransferFolder.h"

#include "platform/KnownFolders.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace skypeproto {
namespace {

constexpr const char* kGatewayGroup = "VelmarTolvaneAccounts";

std::optional<gid_t> gatewayGroup()
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    while (getgrnam_r(kGatewayGroup, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return std::nullopt;
    return found->gr_gid;
}

} // namespace

std::string transferFolder()
{
    return platform::serviceRunFolder() + "/transfer";
}

bool makeTransferFolder()
{
    const std::string folder = transferFolder();
    if (mkdir(platform::serviceRunFolder().c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    // Without the group (a computer with no channel yet) the folder stays root's alone. The set-group-id
    // bit gives each client's socket the gateway's group, so that the other clients may connect to it.
    const auto group = gatewayGroup();
    if (group && chown(folder.c_str(), static_cast<uid_t>(-1), *group) != 0)
        return false;
    return chmod(folder.c_str(), group ? 02770 : 0700) == 0 && transferFolderTrusted();
}

bool transferFolderTrusted()
{
    struct stat st{};
    if (lstat(transferFolder().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return false;
    if ((st.st_mode & S_IWOTH) != 0)
        return false;
    const auto group = gatewayGroup();
    return (st.st_mode & S_IWGRP) == 0 || (group && st.st_gid == *group);
}

} // namespace skypeproto
