#pragma once

// The ids of the main window (dialog 131), its controls and its commands. The window names each control
// and each menu action by its id, so that tests and the commands find them.
namespace monitor::ids {

inline constexpr int kMainDialog = 131;
inline constexpr int kMainMenu = 130;
inline constexpr int kProgramIcon = 128;
inline constexpr int kLogoIcon = 150;

// Controls.
inline constexpr int kListCaption = 1149;
inline constexpr int kPortList = 1110;
inline constexpr int kPbxState = 1147;
inline constexpr int kSkypeServerState = 1148;
inline constexpr int kServiceState = 1161;
inline constexpr int kSkypeInstallation = 1138;
inline constexpr int kLogo = 1177;
inline constexpr int kVersion = 1180;

// Commands (buttons and menu items).
inline constexpr int kCreatePort = 1128;
inline constexpr int kConfigurePort = 1129;
inline constexpr int kConfigureSkype = 1169;
inline constexpr int kDeletePort = 1130;
inline constexpr int kStartService = 1157;
inline constexpr int kStopService = 1156;
inline constexpr int kClose = 1011;
inline constexpr int kGatewaySettings = 1010;
inline constexpr int kPreferences = 32010;
inline constexpr int kMonitorLog = 32023;
inline constexpr int kImportProvisioning = 1164;
inline constexpr int kSetMaster = 32001;
inline constexpr int kPortLog = 32014;
inline constexpr int kRestartPort = 32012;
inline constexpr int kServiceLog = 32016;
inline constexpr int kHomePage = 32008;
inline constexpr int kSkypeDownloadPage = 32007;
inline constexpr int kWikiPage = 32018;
inline constexpr int kForumPage = 32021;
inline constexpr int kAbout = 32006;

} // namespace monitor::ids
