#include "monitor/ui/MonitorDialogs.h"

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/IChannel.h"
#include "monitor/service/IChannelManager.h"
#include "monitor/service/IGatewayService.h"
#include "monitor/service/IMessageBoxes.h"
#include "monitor/ui/GatewayGlobalsDlg.h"
#include "monitor/ui/TolvaneMonDlg.h"

namespace monitor::ui {

// TEMPORARY (until each dialog's branch lands): every method below answers Cancel. Each dialog's
// branch replaces exactly its own method's body.

bool CMonitorDialogs::editChannel(QWidget*, IChannel&, IChannel&, bool&, bool&)
{
    return false;
}

bool CMonitorDialogs::editGateway(QWidget* parent, CTolvaneCmnParams& working)
{
    CGatewayGlobalsDlg dialog(working, GatewayDialogParts{m_manager, m_service, m_boxes, *this}, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool CMonitorDialogs::editPreferences(QWidget*, CTolvaneCmnParams&)
{
    return false;
}

void CMonitorDialogs::openSkypeConfig(CTolvaneMonDlg&, const std::shared_ptr<IChannel>&)
{
}

void CMonitorDialogs::about(QWidget*)
{
}

std::string CMonitorDialogs::chooseOpenFile(QWidget*, const std::string&, const std::string&)
{
    return {};
}

} // namespace monitor::ui
