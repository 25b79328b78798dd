#pragma once

#include "channel/config/TolvaneCmnParams.h"
#include "channel/config/TolvaneProfileParams.h"
#include "channel/state/GateMonMsg.h"
#include "common/SyncStop.h"
#include "monitor/service/manager/ChannelStopWorker.h"
#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/channels/IChannelOwner.h"
#include "monitor/service/channels/IChannelProcess.h"
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/checkers/ServerCheckers.h"
#include "monitor/service/listeners/IChannelLookup.h"
#include "monitor/service/accounts/SkypeComputerAccounts.h"
#include "platform/ManualResetEvent.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace monitor {

class CMasterGateNotifier;
class CTolvaneObj;
class CTolvaneSocketComm;
class IDesktopOpener;
class IGatewayService;
class IMessageBoxes;
class IRunLoopClock;
class ISlaveListSink;
class IStateMessageSink;

// What the channel manager works with besides the configuration. The message boxes are null in the
// service; the process factory may be empty, and then no channel can log on.
struct ManagerServices {
    IGatewayService& gatewayService;
    IRunLoopClock& clock;
    IDesktopOpener& desktopOpener;
    IMessageBoxes* messageBoxes = nullptr;
    ChannelProcessFactory processFactory;
};

// The monitor program's model of the gateway: the settings of section "General", the
// configured channels, and the channels' accounts. In the window it loads the configuration, logs on to
// the channels' accounts and dispatches state messages to the main window; in the service it also runs
// the run loop that keeps every channel running, and stops every channel when the service stops.
//
// Threads: the channel list is changed by the thread that loads the configuration and by the window's
// dialogs, and read by the dispatcher on any thread; a lock guards it, and channels are shared so that a
// dispatch in flight keeps its channel alive. A channel's stop asked for by a state message runs on the
// manager's stop worker. The settings are written only while no other thread of the manager runs. The
// window's state sink is set, cleared and used under a lock of its own, so a window that clears it is
// never called again.
class CTolvaneMgr : public IChannelOwner, public IChannelLookup, public IChannelManager, public IServiceWork {
public:
    static constexpr const char* kAllChannelsEventName = "VelmarGWEVENT";

    explicit CTolvaneMgr(ManagerServices services);
    ~CTolvaneMgr() override;
    CTolvaneMgr(const CTolvaneMgr&) = delete;
    CTolvaneMgr& operator=(const CTolvaneMgr&) = delete;

    // The window's main window (the owner of load-time message boxes) and its state-message queue; the
    // list of free channels, by default the master notifier's. Set before `init`, while no dispatch runs.
    void attachWindow(void* mainWindow, IStateMessageSink* stateQueue);
    void attachSlaveList(ISlaveListSink* slaveList);

    CMasterGateNotifier& masterNotifier() { return *m_notifier; }
    // The port the channel listener is bound to, 0 when it does not listen.
    int channelListenerPort() const;

    bool init(bool serviceMode) override;
    bool loadConfiguration();
    // The service's work, on the calling thread: returns once every channel was stopped, or at once when the
    // gateway cannot run.
    void serviceRun(platform::ManualResetEvent& stopEvent) override;
    // The all-channels stop event "VelmarGWEVENT", which `stopAllChannels` sets; false when it cannot be had.
    bool openAllChannelsEvent();

    void stopAllChannels();
    // Stops what the manager started besides the channels. Harmless when called again.
    void shutdown();
    void deleteAllChannels();

    std::shared_ptr<CTolvaneObj> findChannel(int number) const override;
    std::vector<std::shared_ptr<CTolvaneObj>> channels() const override;
    int countUsableChannels() const;

    void onStateMessage(const GATEMONMSG& message) override;

    // IChannelManager
    const CTolvaneCmnParams& settings() const override { return m_settings; }
    bool configMissingAtLoad() const override { return m_configFileMissing; }
    std::vector<std::shared_ptr<IChannel>> channelsInOrder() const override;
    std::shared_ptr<IChannel> channelByAccount(int number) const override;
    void setStateSink(IStateMessageSink* sink) override;

    void changeSettings(const CTolvaneCmnParams& changed) override;
    std::shared_ptr<IChannel> newChannel() override;
    void suggestNext() override;
    // False, with the channel not taken, when its AuthUser is empty or another channel has it.
    bool addChannel(std::shared_ptr<CTolvaneObj> channel);
    bool removeChannel(const CTolvaneObj* channel);
    // 1 valid, 2 invalid (always in the service).
    int validateChannel(const CTolvaneObj& edited, const CTolvaneObj* existing, void* owner);
    // The window's forms of the three above: only channels of this manager are taken.
    bool addChannel(std::shared_ptr<IChannel> channel) override;
    bool removeChannel(const IChannel* channel) override;
    int validateChannel(const IChannel& edited, const IChannel* listed, void* owner) override;
    void restartServices() override;
    bool retryChannelListener() override;
    // After a provisioning import: the PBX checker alone, with the imported settings.
    void restartPbxChecker();

    bool openServiceLog() override;
    bool openMonitorLog() override;

    // The configuration file as the monitor writes it. `ensureUnicodeFile` (load step) creates a missing file
    // with the signature or converts one without byte-order mark to UTF-16LE; false stops the load.
    bool ensureUnicodeFile(const std::string& path, bool missing);
    // Writes "General" and every channel as "Channel%02d" of its list position in one locked update (window
    // only); false, with an error naming the file and the reason and the error box, when nothing could be
    // written.
    static constexpr const char* kSaveFailedText = "Failed to save the configuration file!";
    bool saveConfiguration() override;
    // Replaces the PBX location and the channel list by those of a provisioning import file (window only).
    bool importProvisioning(void* owner, const std::string& path) override;
    static bool readImportGeneral(CTolvaneCmnParams& params);
    static bool readImportChannel(CTolvaneProfileParams& params);

    // IChannelOwner
    bool serviceMode() const override { return m_serviceMode; }
    bool skypeInstalled() const override { return m_skypeInstalled; }
    std::string skypePath() const override { return m_skypePath; }
    int loginTimeoutSeconds() const override { return m_settings.skypeLoginTimeout; }
    bool channelStateHeard() const override;
    CSkypeComputerAccounts& accounts() override { return m_accounts; }
    std::string computerName() const override { return m_computerName; }
    bool isAdministrator() const override;
    IMessageBoxes* messageBoxes() override { return m_services.messageBoxes; }
    IRunLoopClock& clock() override { return m_services.clock; }

    const std::string& userName() const { return m_userName; }
    const std::string& dataFolder() const { return m_dataFolder; }
    const std::string& logsFolder() const { return m_logsFolder; }
    const std::string& certificatesFolder() const { return m_certificatesFolder; }
    const std::string& configFilePath() const { return m_configFilePath; }
    bool configFileMissing() const { return m_configFileMissing; }
    int sectionCount() const { return m_sectionCount; }
    int nextAuthId() const override { return m_nextAuthId; }
    int nextLocalPort() const override { return m_nextLocalPort; }

protected:
    // The PBX checker, stopped while an import moves the PBX and started again on its new location.
    virtual void stopPbxChecker();
    virtual void startPbxChecker();

private:
    // The slice of the run loop's waits after a channel and of the stops.
    static constexpr std::uint32_t kSliceMs = 200;

    void findSkypeClient();
    bool createFolders();
    void logServiceState();
    void loadChannels();
    // Load step: warns about a channel that conflicts with an earlier one; true when it conflicts.
    bool checkConflicts(const CTolvaneObj& channel, int section);
    void raiseHighestChannelNumber(int number);
    void runLoop(const platform::ManualResetEvent& stopEvent);
    // The run loop's passes; returns when the stop event was seen or every channel is disabled. True for
    // the stop.
    bool runPasses(const platform::ManualResetEvent& stopEvent);
    // Waits `ms` on the stop event, true when it is set: in slices after each of which `previous` has its
    // processes looked at, or, without one, in one wait (the stop ends either at once).
    bool waitSlices(const platform::ManualResetEvent& stopEvent, std::uint64_t ms, CTolvaneObj* previous);
    void warn(void* owner, const std::string& text);
    // Import step for a position past the list: a channel on a free or new account, logged on; null when none.
    std::shared_ptr<CTolvaneObj> importNewChannel(void* owner, const CTolvaneProfileParams& imported);
    bool openLog(const std::string& path);
    // The channel listener and the master notifier.
    void startServices();
    // Listens for the channels' state on the port of this mode; logs when it cannot.
    void startChannelListener();
    void stopServices();

    ManagerServices m_services;
    CTolvaneCmnParams m_settings;
    CSkypeComputerAccounts m_accounts;
    CChannelStopWorker m_stopWorker;

    std::atomic<bool> m_serviceMode{false};
    std::atomic<bool> m_skypeInstalled{false};
    bool m_configFileMissing = false;
    void* m_mainWindow = nullptr;
    std::mutex m_sinkLock;
    IStateMessageSink* m_stateSink = nullptr;
    std::atomic<ISlaveListSink*> m_slaveList{nullptr};
    SyncStopHandle m_allChannelsEvent;
    std::unique_ptr<CMasterGateNotifier> m_notifier;
    std::unique_ptr<CTolvaneSocketComm> m_channelListener;

    mutable std::mutex m_channelsLock;
    std::vector<std::shared_ptr<CTolvaneObj>> m_channels;

    std::string m_dataFolder;
    std::string m_logsFolder;
    std::string m_certificatesFolder;
    std::string m_configFilePath;
    int m_sectionCount = 0;
    std::string m_computerName;
    std::string m_userName;
    std::string m_skypePath;
    int m_nextAuthId = 0;
    int m_nextLocalPort = 0;
    // Last, so that it goes first: its reports use everything above.
    CServerCheckers m_checkers{*this};
};

} // namespace monitor
