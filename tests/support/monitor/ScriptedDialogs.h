#pragma once

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/channels/IChannel.h"
#include "monitor/ui/IMonitorDialogs.h"
#include "support/monitor/WindowFakes.h"

#include <functional>
#include <memory>
#include <string>

namespace vt_test {

// The window's dialogs as a test scripts them: each opening is noted ("editChannel", "editGateway",
// "editPreferences", "openSkypeConfig 2001", "about", "chooseOpenFile <filter>") and answered by the
// test's function; without one a dialog answers Cancel (and the file chooser no file).
class ScriptedDialogs final : public monitor::ui::IMonitorDialogs {
public:
    using EditChannel = std::function<bool(monitor::IChannel& edited, monitor::IChannel& listed, bool& master,
                                           bool& configureSkypeAfter)>;
    using EditSettings = std::function<bool(CTolvaneCmnParams& working)>;

    bool editChannel(QWidget*, monitor::IChannel& edited, monitor::IChannel& listed, bool& master,
                     bool& configureSkypeAfter) override
    {
        calls.add("editChannel");
        masterWhenOpened = master;
        editedWasListed = &edited == &listed;
        return onEditChannel && onEditChannel(edited, listed, master, configureSkypeAfter);
    }
    bool editGateway(QWidget*, CTolvaneCmnParams& working) override
    {
        calls.add("editGateway");
        return onEditGateway && onEditGateway(working);
    }
    bool editPreferences(QWidget*, CTolvaneCmnParams& working) override
    {
        calls.add("editPreferences");
        return onEditPreferences && onEditPreferences(working);
    }
    void openSkypeConfig(monitor::ui::CTolvaneMonDlg& window, const std::shared_ptr<monitor::IChannel>& channel) override
    {
        calls.add("openSkypeConfig " + (channel ? channel->profile().authUser : std::string("<none>")));
        if (onOpenSkypeConfig)
            onOpenSkypeConfig(window, channel);
    }
    void about(QWidget*) override { calls.add("about"); }
    std::string chooseOpenFile(QWidget*, const std::string& filter, const std::string&) override
    {
        calls.add("chooseOpenFile " + filter);
        return chosenFile;
    }

    EditChannel onEditChannel;
    EditSettings onEditGateway;
    EditSettings onEditPreferences;
    std::function<void(monitor::ui::CTolvaneMonDlg&, const std::shared_ptr<monitor::IChannel>&)> onOpenSkypeConfig;
    std::string chosenFile;
    // How the last channel dialog was opened: its master flag, and whether it edited the listed channel
    // itself (a new channel) rather than a working copy.
    bool masterWhenOpened = false;
    bool editedWasListed = false;
    CallJournal calls;
};

} // namespace vt_test
