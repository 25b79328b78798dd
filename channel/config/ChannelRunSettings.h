#pragma once

#include "common/CritLock.h"
#include "common/Export.h"

#include <atomic>
#include <string>

// How the channel runs since the last connect: whether it runs to configure its Skype account, what it
// allows then, and the channel's data folder. The application object owns it and sets it on the host's
// user-interface thread; the parts of the channel are given it at construction and read it from the
// threads the connect starts.
class VT_API CChannelRunSettings {
public:
    // `defaultDataPath`: the folder the data path falls back to.
    explicit CChannelRunSettings(std::string defaultDataPath = {});
    CChannelRunSettings(const CChannelRunSettings&) = delete;
    CChannelRunSettings& operator=(const CChannelRunSettings&) = delete;

    bool configurationMode() const { return m_configurationMode.load(); }
    void setConfigurationMode(bool on) { m_configurationMode.store(on); }

    // "AllowCfgSkypeCalls" of the configuration in force: Skype calls may go on while the channel is
    // configured.
    bool allowSkypeCallsInConfiguration() const { return m_allowSkypeCalls.load(); }
    void setAllowSkypeCallsInConfiguration(bool allow) { m_allowSkypeCalls.store(allow); }

    // The channel's data path: the default folder until setDataPath gives another (null: the default).
    std::string dataPath() const;
    void setDataPath(const char* path);

private:
    std::atomic<bool> m_configurationMode{false};
    // As in a configuration that does not name it.
    std::atomic<bool> m_allowSkypeCalls{true};
    const std::string m_defaultDataPath;
    std::string m_dataPath;
    mutable CCriticalSection m_dataPathLock;
};
