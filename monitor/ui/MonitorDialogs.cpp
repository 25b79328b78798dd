/*
 * Shows each of the window's dialogs modally on the stack and reports whether the user accepted
 * it. The edit dialogs work directly on the caller's objects, together with the manager, the
 * service and the message boxes held here. The Skype configuration dialog is registered with the
 * window only while it runs. The file chooser returns a path, or an empty string.
 */
#include "monitor/ui/MonitorDialogs.h"

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/channels/IChannel.h"
#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/ui/GatewayGlobalsDlg.h"
#include "monitor/ui/TolvaneConfigDlg.h"
#include "monitor/ui/AboutDlg.h"
#include "monitor/ui/SkypeConfigWaitDlg.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "monitor/ui/TolvaneMonPrefsDlg.h"

#include <QFileDialog>

namespace monitor::ui {

bool CMonitorDialogs::editChannel(QWidget* parent, IChannel& edited, IChannel& listed, bool& master,
                                  bool& configureSkypeAfter)
{
    // The caller's `edited`, `listed`, `master` and `configureSkypeAfter` go to the dialog by
    // reference, so whatever the dialog writes to them is what the caller reads back, whatever the
    // result.
    CTolvaneConfigDlg dialog(m_manager, m_service, m_boxes, edited, listed, master, configureSkypeAfter, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool CMonitorDialogs::editGateway(QWidget* parent, CTolvaneCmnParams& working)
{
    // The gateway dialog gets the same manager, service and boxes, and this object as well.
    CGatewayGlobalsDlg dialog(working, GatewayDialogParts{m_manager, m_service, m_boxes, *this}, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool CMonitorDialogs::editPreferences(QWidget* parent, CTolvaneCmnParams& working)
{
    CTolvaneMonPrefsDlg dialog(working, m_service, m_boxes, parent);
    return dialog.exec() == QDialog::Accepted;
}

void CMonitorDialogs::openSkypeConfig(CTolvaneMonDlg& window, const std::shared_ptr<IChannel>& channel)
{
    CSkypeConfigWaitDlg dialog(channel, m_boxes, &window);
    // The window hands the dialog every state message while it runs, and none once it has ended (its
    // destructor may still wait for the worker's stop).
    window.setSkypeConfigDialog(&dialog);
    // Forget is declared after the dialog, so its destructor runs first. The window forgets the
    // dialog before the dialog's own destructor starts, and it does so even when exec() throws.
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

std::string CMonitorDialogs::chooseOpenFile(QWidget* parent, const std::string& filter, const std::string& defaultSuffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile accepts only a file that is already there.
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Qt's file dialog offers no "open as read-only" box, so there is none to hide.
    dialog.setNameFilter(QString::fromStdString(filter));
    dialog.setDefaultSuffix(QString::fromStdString(defaultSuffix));
    // Cancel, or an accept with no file, returns an empty string. Qt adds the default suffix to a
    // typed name that has none.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first().toStdString();
}

} // namespace monitor::ui
