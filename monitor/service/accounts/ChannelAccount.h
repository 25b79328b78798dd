#pragma once

#include "platform/AccountProcess.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace monitor {

// The local account a channel runs as, as its logon finds and prepares it: the account's ids and groups,
// its home folder from the passwd entry, the channel's folder there (made as the account) and the
// environment its programs start with.
class CChannelAccount {
public:
    enum class LogonResult {
        done,
        refused, // the password or the account itself was refused: the channel's logon failed
        failed,  // a later step failed
    };

    // The logon's steps after the channel took its account number, each failure logged with the Part's
    // line for the account `number` of the channel `authUser`.
    LogonResult logOn(const std::string& name, const std::string& password, int number, const std::string& authUser);
    void release();

    // The account was looked up: its processes can be found.
    bool known() const { return m_known; }
    uid_t uid() const { return m_credentials.uid; }
    const std::string& name() const { return m_name; }
    const platform::AccountCredentials& credentials() const { return m_credentials; }
    // ~/.local/share/_VelmarTolvane, without a trailing separator; empty when it could not be made.
    const std::string& channelFolder() const { return m_channelFolder; }
    // ~/.config/Skype/, with one.
    const std::string& skypeFolder() const { return m_skypeFolder; }
    const std::vector<std::string>& environment() const { return m_environment; }

private:
    bool m_known = false;
    std::string m_name;
    platform::AccountCredentials m_credentials;
    std::string m_home;
    std::string m_shell;
    std::string m_channelFolder;
    std::string m_skypeFolder;
    std::vector<std::string> m_environment;
};

} // namespace monitor
