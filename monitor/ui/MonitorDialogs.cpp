#include "monitor/ui/MonitorDialogs.h"

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/IChannel.h"
#include "monitor/service/IChannelManager.h"
#include "monitor/service/IGatewayService.h"
#include "monitor/service/IMessageBoxes.h"
#include "monitor/ui/GatewayGlobalsDlg.h"
#include "monitor/ui/TolvaneConfigDlg.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "monitor/ui/TolvaneMonPrefsDlg.h"

namespace monitor::ui {

// TEMPORARY (until each dialog's branch lands): every method below answers Cancel. Each dialog's
// branch replaces exactly its own method's body.

bool CMonitorDialogs::editChannel(QWidget* parent, IChannel& edited, IChannel& listed, bool& master,
                                  bool& configureSkypeAfter)
{
    CTolvaneConfigDlg dialog(m_manager, m_service, m_boxes, edited, listed, master, configureSkypeAfter, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool CMonitorDialogs::editGateway(QWidget* parent, CTolvaneCmnParams& working)
{
    CGatewayGlobalsDlg dialog(working, GatewayDialogParts{m_manager, m_service, m_boxes, *this}, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool CMonitorDialogs::editPreferences(QWidget* parent, CTolvaneCmnParams& working)
{
    CTolvaneMonPrefsDlg dialog(working, m_service, m_boxes, parent);
    return dialog.exec() == QDialog::Accepted;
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
