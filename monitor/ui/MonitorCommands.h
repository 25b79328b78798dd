#pragma once

#include "monitor/service/presentation/IMessageBoxes.h"

#include <memory>
#include <string>

namespace monitor {
class IChannel;
class IChannelManager;
class IGatewayService;
} // namespace monitor

namespace monitor::ui {

class CTolvaneMonDlg;

// The commands of the main dialog: its buttons, menu 130 and the list's context menu, each by its id.
// A command checks its preconditions, asks before a change that needs the gateway service stopped, drives
// the manager, the channels, the service and the dialogs, saves through the manager and refills the list.
// A failed check, a refused question or a refused stop of the service changes and saves nothing.
//
// Threads: everything runs on the window's thread. A command that "posts" another queues it on the
// dialog; one that "runs" another calls it at once.
class CMonitorCommands {
public:
    // The help pages, opened with the desktop's opener.
    static constexpr const char* kSkypeDownloadPage = "https://www.skype.com/en/get-skype/";
    static constexpr const char* kHomePage = "https://velmar.example/tolvane/";
    static constexpr const char* kWikiPage = "https://velmar.example/tolvane/wiki/configuring-the-gateway";
    static constexpr const char* kForumPage = "https://velmar.example/forum/";
    // The provisioning files the import offers, in Qt's form of the filter.
    static constexpr const char* kImportFilter = "Provisioning files (*.ini);;All Files (*)";

    // Becomes the window's command handler until it goes; the window outlives it.
    explicit CMonitorCommands(CTolvaneMonDlg& window);
    ~CMonitorCommands();
    CMonitorCommands(const CMonitorCommands&) = delete;
    CMonitorCommands& operator=(const CMonitorCommands&) = delete;

    // Runs command `id`; an id that is no command does nothing. The list has the focus afterwards.
    void dispatch(int id);

private:
    // The port commands.
    void createPort();
    void configurePort();
    void deletePort();
    void configureSkype();
    bool closeOtherSkypeClients();
    void restartPort();
    void setMaster();
    void openPortLog();
    // The gateway service, the settings and the program.
    void stopService();
    void startService();
    void gatewaySettings();
    void preferences();
    void importProvisioning();
    void close();
    void openHelpPage(const char* address);

    // With an empty list: the question that offers the first port (Yes posts 1128); true when the list
    // is empty.
    bool offerFirstPort();
    // The selected channel, or none after the warning that asks for a selection.
    std::shared_ptr<IChannel> selectedOrWarn();
    bool listEmpty() const;
    // Every channel of the list is stopped by force, after the rights check; false when that failed.
    bool forceStopListed();
    // The channel's parameters, after the line that says what became of it; never its secrets.
    static void logParameters(const IChannel& channel);
    // "Master channel has been changed to [%s]": the new master's AuthUser, or "none".
    static void logMaster(const IChannel* master);

    IMessageBoxes::Answer ask(const std::string& text, IMessageBoxes::Icon icon,
                              IMessageBoxes::Buttons buttons = IMessageBoxes::Buttons::yesNo);
    void tell(const std::string& text, IMessageBoxes::Icon icon);
    IChannelManager& manager() const;
    IGatewayService& service() const;

    CTolvaneMonDlg& m_window;
};

} // namespace monitor::ui
