/*
 * Unmasks one password field of a dialog only when both the "ClearPassDisplay" setting and the
 * right to manage services hold.
 */
#include "monitor/ui/PasswordInClear.h"

#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/service/IGatewayService.h"

#include <QLineEdit>
#include <QWidget>

namespace monitor::ui {

void showPasswordInClear(QWidget& dialog, int controlId, const IChannelManager& manager,
                         const IGatewayService& service)
{
    if (!manager.settings().clearPassDisplay || !service.canManageServices())
        return;
    // The field is found by its object name, the id in decimal: 1005 looks for "1005". If there is
    // no such child, nothing changes.
    if (auto* field = dialog.findChild<QLineEdit*>(QString::number(controlId)))
        field->setEchoMode(QLineEdit::Normal);
}

} // namespace monitor::ui
