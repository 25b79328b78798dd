#include "monitor/ui/MonitorDialogs.h"

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/IChannel.h"
#include "monitor/service/IChannelManager.h"
#include "monitor/service/IGatewayService.h"
#include "monitor/service/IMessageBoxes.h"
#include "monitor/ui/AboutDlg.h"
#include "monitor/ui/SkypeConfigWaitDlg.h"
#include "monitor/ui/TolvaneMonDlg.h"

namespace monitor::ui {

// TEMPORARY (until each dialog's branch lands): every method below answers Cancel. Each dialog's
// branch replaces exactly its own method's body.

bool CMonitorDialogs::editChannel(QWidget*, IChannel&, IChannel&, bool&, bool&)
{
    return false;
}

bool CMonitorDialogs::editGateway(QWidget*, CTolvaneCmnParams&)
{
    return false;
}

bool CMonitorDialogs::editPreferences(QWidget*, CTolvaneCmnParams&)
{
    return false;
}

void CMonitorDialogs::openSkypeConfig(CTolvaneMonDlg& window, const std::shared_ptr<IChannel>& channel)
{
    CSkypeConfigWaitDlg dialog(channel, m_boxes, &window);
    // The window hands the dialog every state message while it runs, and none once it has ended (its
    // destructor may still wait for the worker's stop).
    window.setSkypeConfigDialog(&dialog);
    struct Forget {
        CTolvaneMonDlg& window;
        ~Forget() { window.setSkypeConfigDialog(nullptr); }
    } forget{window};
    dialog.exec();
}

void CMonitorDialogs::about(QWidget* parent)
{
    CAboutDlg dialog(parent);
    dialog.exec();
}

std::string CMonitorDialogs::chooseOpenFile(QWidget*, const std::string&, const std::string&)
{
    return {};
}

} // namespace monitor::ui
