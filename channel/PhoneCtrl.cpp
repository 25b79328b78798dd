#include "channel/PhoneCtrl.h"

#include "channel/TolvaneDLL.h"
#include "common/FileLogger.h"

CPhoneCtrl::~CPhoneCtrl()
{
    // The destroy handler must run while this object is still whole.
    destroy();
}

bool CPhoneCtrl::create(platform::Window* parent)
{
    if (exists())
        return true;
    if (!parent || !parent->exists())
        return false;
    return platform::Window::create(parent);
}

void CPhoneCtrl::connect()
{
    // Until the engine's settings object exists, the connection data come straight from the loaded
    // configuration: the PBX address, the channel's SIP user name and its authentication ID.
    const CGatewayINI& configuration = tolvaneDLL().configuration();
    if (configuration.cmnParams.pbxAddress.empty() || configuration.profile.authUser.empty() ||
        configuration.profile.authId.empty()) {
        logger()->log(CFileLogger::error, "Connection attempt rejected, invalid connection data");
        return;
    }
    // The channel's side of the connection starts with its state reports; the service connection is
    // left out in configuration mode.
    m_stateConnections.start(configuration.cmnParams.monitorPort, configuration.cmnParams.servicePort,
                             tolvaneDLL().configurationMode());
}

void CPhoneCtrl::onDestroy()
{
    // The channel shuts down: each reader gets a last record before its connection closes.
    m_stateConnections.close();
}
