#pragma once

#include "channel/config/ChannelRunSettings.h"
#include "channel/config/GatewayINI.h"
#include "channel/controller/PhoneCtrlFactory.h"
#include "common/CritLock.h"
#include "common/FileLogger.h"

#include <memory>
#include <string>

namespace platform {
class Window;
}
class CPhoneCtrl;

// The core library's application object: one per process, started when the library is loaded and ended
// when it is unloaded. It holds what the whole process shares (the logger, the library's folder, the
// account name, the channel's data path) and the channel controller that the gwcore entry points drive.
// The entry points run on the host's user-interface thread; threads they start end in shutdown(), so
// nothing here stops a thread when the library is unloaded.
class CTolvaneDLL {
public:
    CTolvaneDLL();
    ~CTolvaneDLL();
    CTolvaneDLL(const CTolvaneDLL&) = delete;
    CTolvaneDLL& operator=(const CTolvaneDLL&) = delete;

    // Set by every connect; read by threads the connect starts afterwards.
    bool configurationMode() const { return m_run.configurationMode(); }

    // Folder of the core library, with a trailing separator.
    const std::string& binPath() const { return m_binPath; }
    const std::string& userName() const { return m_userName; }

    // The channel's data path: the library folder until setDataPath gives another (null: the library folder).
    std::string dataPath() const { return m_run.dataPath(); }
    void setDataPath(const char* path) { m_run.setDataPath(path); }

    // What the channel's parts are given at construction: the mode, the data path, what the mode allows.
    const CChannelRunSettings& runSettings() const { return m_run; }

    // The configuration file the last connect was given.
    std::string configurationPath() const;

    // The configuration as the last connect loaded it. Read and loaded on the host's user-interface thread.
    const CGatewayINI& configuration() const { return m_configuration; }

    CFileLogger& fileLogger() { return m_logger; }

    // The engines' owner and the channel's engine settings.
    CPhoneCtrlFactory& factory() { return m_factory; }

    // The channel controller, at most one; null before create and after shutdown.
    CPhoneCtrl* controller() const { return m_controller.get(); }

    // The entry points' work (see channel/GwCore.h).
    bool create(platform::Window* hostWindow);
    bool connect(const char* configurationPath, bool configurationMode);
    bool logout();
    void shutdown();

private:
    std::string m_binPath;
    std::string m_userName;
    CChannelRunSettings m_run{m_binPath};
    std::string m_configurationPath;
    CGatewayINI m_configuration;
    CFileLogger m_logger;
    // The process's logger is m_logger from here on, until the members after this one are gone.
    struct LoggerInstallation {
        explicit LoggerInstallation(CFileLogger& processLogger) { installLogger(&processLogger); }
        ~LoggerInstallation() { installLogger(nullptr); }
        LoggerInstallation(const LoggerInstallation&) = delete;
        LoggerInstallation& operator=(const LoggerInstallation&) = delete;
    } m_loggerInstallation{m_logger};
    CPhoneCtrlFactory m_factory{m_run};
    std::unique_ptr<CPhoneCtrl> m_controller;
    mutable CCriticalSection m_pathLock; // the configuration path
};

// The process's one application object.
CTolvaneDLL& tolvaneDLL();
