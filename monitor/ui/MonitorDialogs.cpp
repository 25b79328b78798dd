#include "monitor/ui/MonitorDialogs.h"

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/IChannel.h"
#include "monitor/service/IChannelManager.h"
#include "monitor/service/IGatewayService.h"
#include "monitor/service/IMessageBoxes.h"
#include "monitor/ui/TolvaneMonDlg.h"

#include <QFileDialog>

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

void CMonitorDialogs::openSkypeConfig(CTolvaneMonDlg&, const std::shared_ptr<IChannel>&)
{
}

void CMonitorDialogs::about(QWidget*)
{
}

std::string CMonitorDialogs::chooseOpenFile(QWidget* parent, const std::string& filter, const std::string& defaultSuffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Qt's file dialog offers no "open as read-only" box, so there is none to hide.
    dialog.setNameFilter(QString::fromStdString(filter));
    dialog.setDefaultSuffix(QString::fromStdString(defaultSuffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first().toStdString();
}

} // namespace monitor::ui
