/*
 * Holds a channel's two state connections under one account name and passes each report to both,
 * service first. The monitor always starts; the gateway starts only outside configuration mode.
 */
#include "channel/state/StateConnections.h"

#include "channel/config/ModuleStrings.h"

CStateConnections::CStateConnections() : CStateConnections(cmnGetUserName()) {}

CStateConnections::CStateConnections(const std::string& accountName) : m_monitor(accountName), m_service(accountName)
{
}

void CStateConnections::start(int monitorPort, int servicePort, bool configurationMode)
{
    // Autoshutdown 0: a monitor that cannot be reached never sets the channel's stop event.
    m_monitor.start("monitor", monitorPort, 0, CTolvaneMonSockComm::kAddress);
    // A channel being configured runs without the service.
    if (!configurationMode)
        m_service.start("gateway", servicePort, 1, CTolvaneMonSockComm::kAddress);
}

void CStateConnections::notifyState(std::string_view skypeUser, int kind, std::uint32_t detail, const char* text,
                                    int value)
{
    // The user is set before update, which copies it into the queued record.
    m_service.setSkypeUser(skypeUser);
    m_monitor.setSkypeUser(skypeUser);
    m_service.update(kind, detail, text, value);
    m_monitor.update(kind, detail, text, value);
}

void CStateConnections::close()
{
    m_monitor.close();
    m_service.close();
}
