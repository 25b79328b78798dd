#pragma once

#include <memory>
#include <string>

class CTolvaneCmnParams;
class QWidget;

namespace monitor {
class IChannel;
} // namespace monitor

namespace monitor::ui {

class CTolvaneMonDlg;

// The dialogs the window's commands open, each modal over its parent and on the window's thread. The
// commands decide on OK what to keep and save; a dialog changes only the working copy it is given.
class IMonitorDialogs {
public:
    virtual ~IMonitorDialogs() = default;

    // Dialog 132 on `edited`; `listed` is the channel of the manager's list that `edited` copies (for a new
    // channel, `edited` itself). `master`: whether the channel is the master when it opens, and on OK the
    // state of the master box. `configureSkypeAfter` is set when the dialog recreated the channel's account,
    // OK or Cancel. True on OK.
    virtual bool editChannel(QWidget* parent, IChannel& edited, IChannel& listed, bool& master,
                             bool& configureSkypeAfter) = 0;
    // Dialog 129 on a working copy of the gateway settings (its "Advanced" and "Certificates" open from
    // it); true on OK.
    virtual bool editGateway(QWidget* parent, CTolvaneCmnParams& working) = 0;
    // Dialog 152 on a working copy of the gateway settings; true on OK.
    virtual bool editPreferences(QWidget* parent, CTolvaneCmnParams& working) = 0;
    // Dialog 149 for `channel`; returns when it has ended. While it is open the window hands it every
    // state message instead of updating the list.
    virtual void openSkypeConfig(CTolvaneMonDlg& window, const std::shared_ptr<IChannel>& channel) = 0;
    // Dialog 151.
    virtual void about(QWidget* parent) = 0;
    // A file-open dialog that takes only an existing file; `filter` in Qt's form ("Name (*.ini);;All Files
    // (*)"), `defaultSuffix` without the dot or empty. The chosen path; empty on Cancel.
    virtual std::string chooseOpenFile(QWidget* parent, const std::string& filter, const std::string& defaultSuffix) = 0;
};

} // namespace monitor::ui
