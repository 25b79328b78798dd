#pragma once

#include "monitor/ui/ConfigDialog.h"

#include <array>

class CTolvaneCmnParams;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace monitor::ui {

class IMonitorDialogs;

// Dialog 155, "Velmar Tolvane™": the advanced SIP and gateway settings on a working copy. OK stores the
// fields in order and stops at the first that is wrong, with its warning; what was stored before it stays
// in the copy. Read-only in the mode of the gateway dialog that opened it.
class CGatewayAdvancedDlg final : public CConfigDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 155;
    static constexpr int kLocalNetwork = 1145;
    static constexpr int kPbxPort = 1003;
    static constexpr int kPbxPortDefault = 1008;
    static constexpr int kRegistrationTime = 1196;
    static constexpr int kRtpFirstPort = 1006;
    static constexpr int kRtpLastPort = 1007;
    static constexpr int kCodecs = 1012;
    static constexpr int kCodecUp = 1013;
    static constexpr int kCodecDown = 1014;
    static constexpr int kSipTransport = 1190;
    static constexpr int kCertificates = 1188;
    static constexpr int kRtpMode = 1213;
    static constexpr int kMonitorPort = 1197;
    static constexpr int kServicePort = 1198;
    static constexpr int kMasterPort = 1199;
    static constexpr int kCheckMonitorPort = 1204;
    static constexpr int kCheckServicePort = 1205;
    static constexpr int kCheckMasterPort = 1206;
    static constexpr int kAutoStartInitDelay = 1200;
    static constexpr int kServerCheckInterval = 1201;
    static constexpr int kSkypeLoginTimeout = 1208;
    static constexpr int kSkypeQueueBehavior = 1202;
    static constexpr int kRestoreDefaults = 1203;

    CGatewayAdvancedDlg(CTolvaneCmnParams& working, bool readOnly, IMessageBoxes& boxes, IMonitorDialogs& dialogs,
                        QWidget* parent = nullptr);

protected:
    void onOk() override;

private:
    // The monitor, service and master port with their edit and its "Check" message.
    struct GatewayPort {
        QLineEdit* edit = nullptr;
        const char* invalidText = nullptr;
    };

    void buildControls();
    void fillControls();
    void moveCodec(int step);
    void updateCodecButtons();
    void onTransportChanged();
    void onRtpModeChanged();
    void checkPort(const GatewayPort& port);
    void onCertificates();
    void onRestoreDefaults();
    // The port of an edit when it may be a gateway port (above 1024, at most 65535); otherwise its warning.
    bool takeGatewayPort(const GatewayPort& port, int& value);

    CTolvaneCmnParams& m_working;
    IMonitorDialogs& m_dialogs;
    // Set while the controls are filled from the settings, which asks the person nothing.
    bool m_filling = false;

    QLineEdit* m_localNetwork = nullptr;
    QLineEdit* m_pbxPort = nullptr;
    QCheckBox* m_pbxPortDefault = nullptr;
    QLineEdit* m_registrationTime = nullptr;
    QLineEdit* m_rtpFirstPort = nullptr;
    QLineEdit* m_rtpLastPort = nullptr;
    QListWidget* m_codecs = nullptr;
    QPushButton* m_codecUp = nullptr;
    QPushButton* m_codecDown = nullptr;
    QComboBox* m_sipTransport = nullptr;
    QPushButton* m_certificates = nullptr;
    QComboBox* m_rtpMode = nullptr;
    std::array<GatewayPort, 3> m_ports{};
    QLineEdit* m_autoStartInitDelay = nullptr;
    QLineEdit* m_serverCheckInterval = nullptr;
    QLineEdit* m_skypeLoginTimeout = nullptr;
    QCheckBox* m_skypeQueueBehavior = nullptr;
};

} // namespace monitor::ui
