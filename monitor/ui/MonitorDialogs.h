#pragma once

#include "monitor/ui/IMonitorDialogs.h"

namespace monitor {
class IChannelManager;
class IGatewayService;
class IMessageBoxes;
} // namespace monitor

namespace monitor::ui {

// The window's dialogs on the screen, over the manager, the service and the window's message boxes, which
// all outlive it.
class CMonitorDialogs final : public IMonitorDialogs {
public:
    CMonitorDialogs(IChannelManager& manager, IGatewayService& service, IMessageBoxes& boxes)
        : m_manager(manager), m_service(service), m_boxes(boxes)
    {
    }

    bool editChannel(QWidget* parent, IChannel& edited, IChannel& listed, bool& master,
                     bool& configureSkypeAfter) override;
    bool editGateway(QWidget* parent, CTolvaneCmnParams& working) override;
    bool editPreferences(QWidget* parent, CTolvaneCmnParams& working) override;
    void openSkypeConfig(CTolvaneMonDlg& window, const std::shared_ptr<IChannel>& channel) override;
    void about(QWidget* parent) override;
    std::string chooseOpenFile(QWidget* parent, const std::string& filter, const std::string& defaultSuffix) override;

private:
    IChannelManager& m_manager;
    IGatewayService& m_service;
    IMessageBoxes& m_boxes;
};

} // namespace monitor::ui
