#pragma once

#include "monitor/ui/ConfigDialog.h"

#include <string>

class CTolvaneCmnParams;

namespace monitor {
class IGatewayService;
} // namespace monitor

namespace monitor::ui {

// Dialog 152, the window's preferences: passwords in clear, suggested channel data, Skype calls during a
// port's configuration, and which events the log files take ("TraceLog").
//
// Threads: the window's thread only.
class CTolvaneMonPrefsDlg final : public CConfigDialog {
public:
    static constexpr int kDialogId = 152;
    static constexpr int kClearPassDisplay = 1181;
    static constexpr int kAutoChannelData = 1182;
    static constexpr int kAllowCfgSkypeCalls = 1211;
    static constexpr int kErrors = 1183;
    static constexpr int kWarnings = 1184;
    static constexpr int kInformations = 1185;

    // The boxes of the levels start from the process's logger, the flags from `working`.
    CTolvaneMonPrefsDlg(CTolvaneCmnParams& working, const IGatewayService& service, IMessageBoxes& boxes,
                        QWidget* parent = nullptr);

    // "TraceLog" for the levels chosen: their words, then "time" when there is one ("" for none).
    static std::string traceLogFor(bool info, bool warning, bool error);

protected:
    void onOk() override;

private:
    void buildControls();
    void fill();
    void check(int id, bool checked);
    bool isChecked(int id) const;

    CTolvaneCmnParams& m_working;
};

} // namespace monitor::ui
