#pragma once

class QWidget;

namespace monitor {
class IChannelManager;
class IGatewayService;
} // namespace monitor

namespace monitor::ui {

// Shows the password field `controlId` of `dialog` in clear, when "ClearPassDisplay" is set and the user
// may manage the service. Call once per dialog, before its fields are filled.
void showPasswordInClear(QWidget& dialog, int controlId, const IChannelManager& manager,
                         const IGatewayService& service);

} // namespace monitor::ui
