// The main dialog's preconditions of the commands, and the stop of the service before a change.
#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/presentation/MonitorControlIds.h"
#include "monitor/ui/PaintingWait.h"
#include "monitor/ui/TolvaneMonDlg.h"

namespace monitor::ui {

void CTolvaneMonDlg::warn(const char* text, const char* caption)
{
    m_boxes.show(boxOwner(), text, IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::ok, caption);
}

bool CTolvaneMonDlg::checkAdminRights()
{
    // Both rights checks ask the same `canManageServices`; they differ only in the message they
    // show.
    if (m_parts.service.canManageServices())
        return true;
    warn("You don't have enough rights to manage Velmar Tolvane\u2122!");
    return false;
}

bool CTolvaneMonDlg::checkServiceRights()
{
    if (m_parts.service.canManageServices())
        return true;
    warn("You don't have enough rights to control system services!");
    return false;
}

bool CTolvaneMonDlg::checkServiceInstalled()
{
    if (m_parts.service.isInstalled())
        return true;
    // This warning carries the service's own caption instead of the default one.
    warn("Gateway service is not installed on this computer!\r\nPlease install it first, then try again.",
         "Velmar Tolvane\u2122 service");
    return false;
}

bool CTolvaneMonDlg::checkSkypeInstalled()
{
    if (m_parts.manager.skypeInstalled())
        return true;
    warn("Cannot configure Skype\u2122, since is not installed on this computer!");
    return false;
}

bool CTolvaneMonDlg::checkAccountSettings()
{
    const CTolvaneCmnParams& settings = m_parts.manager.settings();
    // Both the prefix and the password must be non-empty; if either is empty, the check fails.
    if (!settings.accountPrefix.empty() && !settings.accountPass.empty())
        return true;
    // A "yes" only posts the settings command, so it runs after the current command has returned;
    // the check still answers false, which stops that command.
    if (m_boxes.show(boxOwner(),
                     "Cannot execute this operation, computer account prefix and password are missing or wrong "
                     "set.\r\nDo you want to fix this issue?",
                     IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo) == IMessageBoxes::Answer::yes)
        postCommand(ids::kGatewaySettings);
    return false;
}

bool CTolvaneMonDlg::stopServiceFirst()
{
    IGatewayService& service = m_parts.service;
    // A service that is not running needs no prompt and no stop.
    if (!service.isRunning())
        return true;
    // If the user declines, the service is left running and the caller's change is not made.
    if (m_boxes.show(boxOwner(), "First you should stop the gateway service.\r\nDo you want to stop it now?",
                     IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo) != IMessageBoxes::Answer::yes)
        return false;
    // The stop runs through `whilePainting`, and the dialog judges it only by the result that
    // comes back.
    if (!whilePainting([&service] { return service.stopService(); })) {
        m_boxes.show(boxOwner(), "Failed to stop the gateway service!", IMessageBoxes::Icon::error,
                     IMessageBoxes::Buttons::ok);
        return false;
    }
    // Passing `nullptr` keeps the current selection while the rows are redrawn after the stop.
    fillPortList(nullptr);
    return true;
}

} // namespace monitor::ui
