#include "monitor/service/accounts/SkypeComputerAccounts.h"

#include "monitor/service/accounts/AccountValues.h"
#include "monitor/service/accounts/LocalAccountCommands.h"
#include "monitor/service/accounts/LocalAccountLogon.h"
#include "monitor/service/config/ConfigFileAccess.h"

#include "channel/config/TolvaneCmnParams.h"
#include "common/ErrorLog.h"
#include "common/ErrorMessageBox.h"
#include "common/FileLogger.h"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace monitor {
namespace {

constexpr const char* kNewGatewayCaption = "New Gateway";
constexpr int kHighestNumber = 99;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The names of the local accounts (/etc/passwd itself: accounts of a directory service are not the
// gateway's). Logs and returns false when the file cannot be read.
bool listLocalAccountNames(std::vector<std::string>& names)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen("/etc/passwd", "re"));
    if (!file) {
        cmnErrorLog(" - could not list the local accounts", errno);
        return false;
    }
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* read = nullptr;
    for (;;) {
        const int error = fgetpwent_r(file.get(), &entry, buffer.data(), buffer.size(), &read);
        if (error == ENOENT) break;
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2); // the entry is read again with room for it
            continue;
        }
        if (error != 0) {
            cmnErrorLog(" - could not list the local accounts", error);
            return false;
        }
        names.emplace_back(read->pw_name);
    }
    return true;
}

} // namespace

CSkypeComputerAccounts::~CSkypeComputerAccounts() = default;

bool CSkypeComputerAccounts::init(const std::string& computerName, const CTolvaneCmnParams& config)
{
    highestChannelNumber = 0;
    computerName_ = computerName;
    if (!takeValues(config.accountPrefix, config.accountPass)) return false;
    enumerate();
    return true;
}

bool CSkypeComputerAccounts::takeValues(const std::string& prefix, const std::string& password)
{
    prefix_ = prefix;
    password_ = password;
    usable_ = false;
    accounts_.clear();
    nextFreeNumber_ = 0;
    if (prefix.empty() || password.empty()) return false;
    // The values go to shadow-utils: a bad one is refused whole, and only the key is named (the password
    // never reaches the log).
    if (!isValidAccountPrefix(prefix)) {
        logger()->log(CFileLogger::error, "Value of [AccountPrefix] cannot name a local account: it must begin "
                                          "with a letter or '_', hold only letters, digits, '_', '.' or '-' "
                                          "and have at most 30 characters");
        return false;
    }
    if (!isValidAccountPassword(password)) {
        logger()->log(CFileLogger::error,
                      "Value of [AccountPass] cannot be an account password: it holds control characters");
        return false;
    }
    usable_ = true;
    return true;
}

void CSkypeComputerAccounts::update(const std::string& prefix, const std::string& password)
{
    if (prefix == prefix_ && password == password_) return;
    std::vector<int32_t> inUse;
    for (const ACCINFO& account : accounts_) {
        if (account.inUse) inUse.push_back(account.number);
    }
    const bool passwordChanged = password != password_;
    if (!takeValues(prefix, password)) return;
    // Channels log on with the configured password: the accounts must take the new one, or every logon
    // fails from the next load on.
    if (passwordChanged) setPasswordOnMembers();
    enumerate();
    // A running channel keeps its account: forgetting its mark would hand the account to a new channel.
    for (int32_t number : inUse) {
        if (ACCINFO* account = find(number)) account->inUse = 1;
    }
}

void CSkypeComputerAccounts::setPasswordOnMembers()
{
    std::vector<std::string> names;
    if (!listLocalAccountNames(names)) return;
    for (const std::string& name : names) {
        // Only the gateway's own accounts: another account that happens to match the prefix keeps its password.
        if (channelAccountNumber(name, prefix_, false) == 0 || !isGroupMember(name, kAccountsGroup)) continue;
        if (setAccountPassword(name, password_)) {
            logger()->log(CFileLogger::info, "Password of account [%s] updated", name.c_str());
        } else {
            logger()->log(CFileLogger::error, "Cannot update password of account [%s]", name.c_str());
        }
    }
}

void CSkypeComputerAccounts::enumerate()
{
    logger()->log(CFileLogger::info, "Searching for existing Tolvane computer accounts [%s]:", prefix_.c_str());
    accounts_.clear();
    nextFreeNumber_ = 0;
    std::vector<std::string> names;
    if (usable_ && listLocalAccountNames(names)) {
        for (const std::string& name : names) {
            const int number = channelAccountNumber(name, prefix_, true);
            if (number < 1 || number > kHighestNumber) continue;
            // Names are compared without case, but the logon uses the configured prefix: on Linux that is
            // another account when the case differs, and it is refused.
            const int error = checkLocalLogon(channelAccountName(prefix_, number), password_, kAccountsGroup);
            if (error != 0) {
                logger()->log(CFileLogger::warning, " - could not take account [%s]", name.c_str());
                cmnErrorLog(" - System message", error);
                continue;
            }
            nextFreeNumber_ = std::max(nextFreeNumber_, number + 1);
            if (!find(number)) accounts_.push_back({number, 0});
            logger()->log(CFileLogger::info, " - found [%s]", name.c_str());
        }
    }
    nextFreeNumber_ = std::max(nextFreeNumber_, 1);
    if (accounts_.empty()) logger()->log(CFileLogger::warning, " - no accounts found");
}

bool CSkypeComputerAccounts::create(void* owner, int* number, std::string* password, bool* created, int requested,
                                    bool* userPassProblem)
{
    *userPassProblem = false;
    logger()->log(CFileLogger::info, "Attempting to create a new computer Tolvane account");
    for (const ACCINFO& account : accounts_) {
        if (account.inUse || (requested != -1 && account.number != requested)) continue;
        *number = account.number;
        *password = password_;
        *created = true;
        logger()->log(CFileLogger::info, "Reusing already created and available computer Skype account [%d]",
                      account.number);
        return true;
    }
    // An account outside 01..99 would never be found again nor name a channel; -1 is bounded the same way.
    const int wanted = requested == -1 ? highestChannelNumber + 1 : requested;
    if (wanted < 1 || wanted > kHighestNumber) return false;
    if (!usable_) {
        logger()->log(CFileLogger::error, "Cannot create account, [AccountPrefix] or [AccountPass] is not set or "
                                          "not valid");
        return false;
    }

    const std::string name = channelAccountName(prefix_, wanted);
    const int added = addChannelAccount(name);
    if (added == 0) {
        // Windows sets the password with the account in one call: an account left without it is removed.
        if (!setAccountPassword(name, password_)) {
            if (removeAccount(name) != 0) {
                logger()->log(CFileLogger::error, "Cannot remove account [%s] left without its password",
                              name.c_str());
            }
            return failCreate(owner, name, true, userPassProblem);
        }
        logger()->log(CFileLogger::info, "Account [%s] sucessfully created", name.c_str());
        *created = true;
        joinGroup(owner, name);
    } else if (added == kAccountExists) {
        logger()->log(CFileLogger::info, "Account [%s] already created", name.c_str());
        *created = false;
    } else {
        return failCreate(owner, name, added == kBadAccountValue, userPassProblem);
    }

    *number = wanted;
    *password = password_;
    // One entry per number: a listed account keeps its mark, so it is never given to two channels.
    if (!find(wanted)) accounts_.push_back({wanted, 0});
    if (wanted >= nextFreeNumber_) nextFreeNumber_ = wanted + 1;
    return true;
}

bool CSkypeComputerAccounts::failCreate(void* owner, const std::string& name, bool userPassProblem,
                                        bool* userPassProblemOut)
{
    // shadow-utils report exit codes, not system errors: a refused name or password reads as an invalid
    // argument, anything else as missing rights.
    const int code = userPassProblem ? EINVAL : EPERM;
    cmnErrorLog(("Cannot create account [" + name + "]").c_str(), code);
    *userPassProblemOut = userPassProblem;
    const std::string account = name + "@" + computerName_;
    const std::string message = userPassProblem
        ? "Cannot create account " + account + ", there is a user/pass problem"
        : "Cannot create account " + account + ". You might have not enough privileges to perform this operation.";
    cmnErrorMessageBox(owner, message.c_str(), kNewGatewayCaption, code);
    return false;
}

void CSkypeComputerAccounts::joinGroup(void* owner, const std::string& name)
{
    // groupadd reports a group that exists on its error output: after the first account that is expected,
    // so it runs only while there is no group (a group made meanwhile still reads as existing).
    const int groupAdded =
        channelsGroupId() != static_cast<gid_t>(-1) ? kAccountExists : addAccountGroup(kAccountsGroup);
    if (groupAdded == 0) {
        logger()->log(CFileLogger::info, "Account group [%s] successfully created", kAccountsGroup);
    } else if (groupAdded == kAccountExists) {
        logger()->log(CFileLogger::info, "Account group [%s] already created", kAccountsGroup);
    } else {
        cmnErrorLog((std::string("Cannot create group [") + kAccountsGroup + "]").c_str(), EPERM);
        cmnErrorMessageBox(owner, nullptr, kNewGatewayCaption, EPERM);
        return;
    }
    if (addAccountToGroup(name, kAccountsGroup) == 0) {
        logger()->log(CFileLogger::info, "Account [%s] successfully added to group [%s]", name.c_str(),
                      kAccountsGroup);
    } else {
        cmnErrorLog(("Cannot add account [" + name + "] to group [" + kAccountsGroup + "]").c_str(), EPERM);
        cmnErrorMessageBox(owner, nullptr, kNewGatewayCaption, EPERM);
    }
}

bool CSkypeComputerAccounts::mark(int number, bool inUse)
{
    ACCINFO* account = find(number);
    if (!account) return false;
    account->inUse = inUse ? 1 : 0;
    return true;
}

ACCINFO* CSkypeComputerAccounts::find(int number)
{
    auto found = std::find_if(accounts_.begin(), accounts_.end(),
                              [number](const ACCINFO& account) { return account.number == number; });
    return found == accounts_.end() ? nullptr : &*found;
}

} // namespace monitor
