#include "monitor/service/accounts/ChannelAccount.h"

#include "common/ErrorLog.h"
#include "common/FileLogger.h"
#include "monitor/service/accounts/LocalAccountLogon.h"
#include "monitor/service/accounts/SkypeComputerAccounts.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace monitor {
namespace {

// An account's own search path: not root's, which may name folders meant for root only.
constexpr const char* kAccountPath = "PATH=/usr/local/bin:/usr/bin:/bin";
constexpr const char* kDefaultLang = "C.UTF-8";

// The monitor's own settings that its channels must share: the gateway's data folder, the names of the
// stop events, the machine's settings folder and the run folder where the Skype clients meet for
// transfers (test folders in tests).
constexpr const char* kSharedVariables[] = {"VELMAR_COMMON_APPDATA", "VELMAR_IPC_PREFIX", "VELMAR_ETC",
                                            "VELMAR_RUN_DIR"};

std::vector<gid_t> groupsOf(const char* name, gid_t gid)
{
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (getgrouplist(name, gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            return groups;
        }
        if (count <= static_cast<int>(groups.size()) || count > 65536)
            return {gid};
        groups.resize(static_cast<size_t>(count));
    }
}

} // namespace

CChannelAccount::LogonResult CChannelAccount::logOn(const std::string& name, const std::string& password, int number,
                                                    const std::string& authUser)
{
    release();
    if (const int error = checkLocalLogon(name, password, CSkypeComputerAccounts::kAccountsGroup); error != 0) {
        logger()->log(CFileLogger::error, "Cannot logon to computer account [%d] for channel [%s], channel will be disabled!", number, authUser.c_str());
        cmnErrorLog("System message", error);
        return LogonResult::refused;
    }

    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) {
        logger()->log(CFileLogger::error, "Cannot lookup computer account [%d] for channel [%s], channel will be disabled!", number, authUser.c_str());
        return LogonResult::failed;
    }
    m_known = true;
    m_name = name;
    m_credentials.uid = entry.pw_uid;
    m_credentials.gid = entry.pw_gid;
    m_credentials.groups = groupsOf(entry.pw_name, entry.pw_gid);
    m_home = entry.pw_dir ? entry.pw_dir : "";
    m_shell = entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh";

    // The profile is the home folder, which must be the account's own (not a link to somewhere else).
    struct stat home {};
    if (!m_home.empty() &&
        (m_home[0] != '/' || lstat(m_home.c_str(), &home) != 0 || !S_ISDIR(home.st_mode) ||
         home.st_uid != m_credentials.uid)) {
        logger()->log(CFileLogger::error, "Cannot load user profile for computer account [%d] for channel [%s], channel will be disabled!", number, authUser.c_str());
        return LogonResult::failed;
    }
    if (m_home.empty()) {
        logger()->log(CFileLogger::error, "Cannot get user local data folder for computer account [%d] for channel [%s], channel will be disabled!", number, authUser.c_str());
        return LogonResult::failed;
    }
    const std::string base = m_home == "/" ? std::string() : m_home;
    const std::string folder = base + "/.local/share/_VelmarTolvane";
    // Made by the account itself: root never follows links in a folder the account controls.
    if (platform::makeFoldersAsAccount(m_credentials, {base + "/.local", base + "/.local/share", folder}) == 0)
        m_channelFolder = folder;
    else
        logger()->log(CFileLogger::error, "Cannot create channel local folder for computer account [%d] for channel [%s], channel will be disabled!", number, authUser.c_str());
    m_skypeFolder = base + "/.config/Skype/";
    if (m_channelFolder.empty())
        return LogonResult::failed;

    const char* lang = std::getenv("LANG");
    m_environment = {"HOME=" + m_home,
                     "USER=" + m_name,
                     "LOGNAME=" + m_name,
                     "SHELL=" + m_shell,
                     kAccountPath,
                     std::string("LANG=") + (lang && *lang ? lang : kDefaultLang)};
    for (const char* variable : kSharedVariables) {
        if (const char* value = std::getenv(variable); value && *value)
            m_environment.push_back(std::string(variable) + "=" + value);
    }
    return LogonResult::done;
}

void CChannelAccount::release()
{
    *this = CChannelAccount();
}

} // namespace monitor
