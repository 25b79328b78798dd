#pragma once

#include "monitor/ui/ConfigDialog.h"

class CTolvaneCmnParams;
class QLineEdit;

namespace monitor {
class IChannelManager;
class IGatewayService;
} // namespace monitor

namespace monitor::ui {

class IMonitorDialogs;

// What the gateway dialogs work with: the manager's settings as loaded, the service's state, the window's
// message boxes, and the window's dialogs (for choosing a certificate file).
struct GatewayDialogParts {
    IChannelManager& manager;
    IGatewayService& service;
    IMessageBoxes& boxes;
    IMonitorDialogs& dialogs;
};

// Dialog 129, "Velmar Tolvane™": the PBX's address and the computer accounts' prefix and password, on a
// working copy of the gateway settings; "Advanced" opens dialog 155 on a second copy, taken back on its OK.
// Read-only unless the user may manage the service and it is not running, as found at construction.
class CGatewayGlobalsDlg final : public CConfigDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 129;
    static constexpr int kPbxAddress = 1126;
    static constexpr int kAccountPrefix = 1175;
    static constexpr int kAccountPass = 1176;
    static constexpr int kAdvanced = 1195;
    // The prefix offered when the settings have none.
    static constexpr const char* kSuggestedPrefix = "velmarskypeacc";

    CGatewayGlobalsDlg(CTolvaneCmnParams& working, const GatewayDialogParts& parts, QWidget* parent = nullptr);

protected:
    void onOk() override;
    void onCancel() override;

private:
    void buildControls();
    void fillControls();
    void onAdvanced();

    CTolvaneCmnParams& m_working;
    GatewayDialogParts m_parts;
    QLineEdit* m_pbxAddress = nullptr;
    QLineEdit* m_accountPrefix = nullptr;
    QLineEdit* m_accountPass = nullptr;
};

} // namespace monitor::ui
