#include "host/TolvaneApp.h"

#include "channel/GwCore.h"
#include "common/ErrorLog.h"
#include "common/FileLogger.h"
#include "common/StoppableLookup.h"
#include "channel/config/ModuleStrings.h"
#include "host/CommandLine.h"
#include "host/HostPaths.h"
#include "host/TolvaneDlg.h"

namespace host {

CTolvaneApp::CTolvaneApp() : m_dataPath(channelDataPath())
{
    // Everything is written until the configuration's own options are applied.
    logger()->createLogfile((m_dataPath + "VelmarTolvane.log").c_str(), "all");

    int code = cmnGetSyncStop(0, "VelmarGWEVENT", m_allChannelsEvent);
    if (m_allChannelsEvent)
        logger()->log(CFileLogger::info, "All channels synchronization initialized");
    else
        cmnErrorLog("Cannot create stop channels synchronization!", code);

    code = cmnGetChannelSyncStop(cmnGetUserName(), m_channelEvent);
    if (m_channelEvent)
        logger()->log(CFileLogger::info, "This channel synchronization initialized");
    else
        cmnErrorLog("Cannot create this channel synchronization!", code);
}

// The members go in reverse order: the stop thread (joined already), the marker, then the events.
CTolvaneApp::~CTolvaneApp() = default;

int CTolvaneApp::run(std::string_view commandLine)
{
    gwcoreSetPaths(m_dataPath.c_str());
    const ChannelModeWords words = scanCommandLine(commandLine);
    if (!words.startsChannel())
        return 0;
    if (!findOrCreateMarker())
        return 0;
    // The start-up runs before the loop that takes the close request, and waits up to a second for each of
    // the PBX's look-ups: a request ends those waits, so that a silent name server does not delay the stop.
    m_closeSignals.setOnCloseRequest([] { abandonNameWaits(); });

    {
        CTolvaneDlg dialog(*this, words.configurationMode());
        m_runningDialog.set(dialog.loop());
        m_closeSignals.setTarget(dialog.loop());
        dialog.doModal();
        m_closeSignals.clearTarget();
        m_runningDialog.clear();
        m_marker.setMainWindow(0);
    }
    // The stop thread has nothing left to end; it is joined here, never at static destruction.
    m_stopThread.stop();
    gwcoreShutdown();
    return 0;
}

bool CTolvaneApp::findOrCreateMarker()
{
    switch (m_marker.create(m_dataPath)) {
    case platform::MarkerWindow::CreateResult::InUse:
        m_otherInstanceWindow = platform::MarkerWindow::send(m_dataPath, platform::WM_UNIAPP_QUERY).result;
        return false;
    case platform::MarkerWindow::CreateResult::Created:
        return true;
    case platform::MarkerWindow::CreateResult::Squatted:
        logger()->log(CFileLogger::warning, "Marker name is held by user %d, not this channel: running without it",
                      static_cast<int>(m_marker.holder()));
        return true;
    case platform::MarkerWindow::CreateResult::Failed:
        break;
    }
    // No marker could be made (not another instance): the channel runs without one.
    return true;
}

void CTolvaneApp::dialogInitialised(std::int64_t dialogWindow)
{
    m_marker.setMainWindow(dialogWindow);
}

void CTolvaneApp::startStopThread()
{
    m_stopThread.start(m_allChannelsEvent.get(), m_channelEvent.get(), [this] {
        abandonNameWaits();
        m_runningDialog.end(0);
    });
}

} // namespace host
