/*
 * Adapts CTolvaneMonService to IGatewayService. Each method forwards to the referenced service
 * object, except canManageServices, which asks the namespace-level function of the same name.
 */
#include "monitor/service/service/IGatewayService.h"

#include "monitor/service/service/ServiceRights.h"
#include "monitor/service/service/TolvaneMonService.h"

namespace monitor {

bool CGatewayService::canManageServices() const
{
    // The qualified name reaches the free function; unqualified, it would find this member and
    // recurse.
    return monitor::canManageServices();
}

bool CGatewayService::isInstalled() const
{
    return m_service.IsInstalled();
}

bool CGatewayService::install()
{
    // Installs with the service object's command line, never Install's null fallback of the bare
    // program path.
    return m_service.Install(&m_service.commandLine());
}

bool CGatewayService::start()
{
    return m_service.Start();
}

bool CGatewayService::stopService()
{
    return m_service.StopService();
}

bool CGatewayService::isRunning() const
{
    return m_service.IsRunning();
}

std::int32_t CGatewayService::queryState() const
{
    return m_service.QueryState();
}

void CGatewayService::setStatus(std::uint32_t state, std::uint32_t waitHint)
{
    m_service.SetStatus(state, waitHint);
}

} // namespace monitor
