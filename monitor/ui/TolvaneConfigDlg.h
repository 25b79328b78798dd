#pragma once

#include "monitor/ui/ConfigDialog.h"

#include <QTimer>

#include <string>

namespace monitor {
class IChannel;
class IChannelManager;
class IGatewayService;
} // namespace monitor

namespace monitor::ui {

// Dialog 132, one channel's settings: its SIP credentials, local port, "From" prefix and master option,
// with what is known of its Skype account. It edits a working copy of the channel; the recreation of the
// channel's computer account that it offers acts on the listed channel itself.
//
// Threads: the window's thread only.
class CTolvaneConfigDlg final : public CConfigDialog {
public:
    static constexpr int kDialogId = 132;
    static constexpr int kPortId = 1134;
    static constexpr int kAuthId = 1135;
    static constexpr int kAuthPass = 1136;
    static constexpr int kLocalPort = 1137;
    static constexpr int kFromPrefix = 1214;
    static constexpr int kMaster = 1164;
    static constexpr int kMasterInfo = 1165;
    static constexpr int kSkypeInfo = 1168;
    static constexpr int kRecreateDelayMs = 100;

    static constexpr const char* kRecreateQuestion =
        "Computer account for this Skype\u2122 port need to be recreated.\r\nDo you want to recreate it now?";
    static constexpr const char* kNoMasterQuestion = "This is gateway's master Skype\u2122 port!\r\nAre you sure you "
                                                     "want to set the gateway with no master Skype\u2122 port?";

    // `edited`: the working copy; `listed`: the channel of the manager's list it copies (for a new channel,
    // `edited` itself). `master` is set to the master box on OK; `configureSkypeAfter` once the channel's
    // computer account was recreated here.
    CTolvaneConfigDlg(IChannelManager& manager, const IGatewayService& service, IMessageBoxes& boxes,
                      IChannel& edited, IChannel& listed, bool& master, bool& configureSkypeAfter,
                      QWidget* parent = nullptr);

    // A dialog that has ended asks nothing more.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void onOk() override;

private:
    void buildControls();
    void fill(bool administrator);
    std::string skypeInfo(bool administrator) const;
    std::string masterInfo() const;
    void offerAccountRecreation();
    void onMasterClicked(bool checked);

    IChannelManager& m_manager;
    IChannel& m_edited;
    IChannel& m_listed;
    bool& m_master;
    bool& m_configureSkypeAfter;
    bool m_wasMaster = false;
    bool m_offerRecreation = false;
    QTimer m_recreateTimer;
};

} // namespace monitor::ui
