#include "host/TolvaneDlg.h"

#include "channel/GwCore.h"
#include "common/FileLogger.h"
#include "host/HostPaths.h"
#include "host/TolvaneApp.h"
#include "platform/ReadyPipe.h"

namespace host {

CTolvaneDlg::CTolvaneDlg(CTolvaneApp& app, bool configurationMode)
    : m_app(app), m_configurationMode(configurationMode)
{
}

void CTolvaneDlg::onInitDialog()
{
    startUp();
    // The monitor waits for this (at most 50 s) before it checks and places the process.
    platform::signalStartedUp();
}

void CTolvaneDlg::startUp()
{
    m_app.dialogInitialised(handle());
    // Warnings, so that these lines survive any filter the configuration sets later.
    logger()->log(CFileLogger::warning, m_configurationMode ? "Channel started in CONFIGURATION mode"
                                                            : "Channel started in OPERATIONAL mode");
    if (!gwcoreCreate(this)) {
        endDialog(0);
        return;
    }
    const std::string configuration = configurationFilePath();
    logger()->log(CFileLogger::info, "Loading channel settings from %s", configuration.c_str());
    gwcoreConnect(configuration.c_str(), m_configurationMode);
    m_app.startStopThread();
}

void CTolvaneDlg::onDestroy()
{
    // The channel controller, a child of this dialog, is destroyed right after this.
    gwcoreLogout();
}

} // namespace host
