#include "channel/TolvaneDLL.h"

#include "channel/controller/PhoneCtrl.h"
#include "channel/config/ModuleStrings.h"

CTolvaneDLL::CTolvaneDLL()
    : m_binPath(cmnGetBinPath()), m_userName(cmnGetUserName())
{
    m_factory.init();
}

// Members go in reverse order: the controller (none is left after shutdown), the factory (which stops an
// engine it still runs), then the logger's installation (later records go nowhere), then the logger, which
// writes "Logger closed" and closes the file, then the strings.
CTolvaneDLL::~CTolvaneDLL() = default;

std::string CTolvaneDLL::configurationPath() const
{
    CCritLock lock(m_pathLock);
    return m_configurationPath;
}

bool CTolvaneDLL::create(platform::Window* hostWindow)
{
    if (m_controller)
        return false;
    // A controller whose window cannot be made stays until shutdown; the host ends when this fails.
    m_controller = std::make_unique<CPhoneCtrl>(m_run);
    m_controller->setFactory(&m_factory);
    return m_controller->create(hostWindow);
}

bool CTolvaneDLL::connect(const char* configurationPath, bool configurationMode)
{
    // Taken over even without a controller: the threads a later connect starts read it.
    m_run.setConfigurationMode(configurationMode);
    if (!m_controller)
        return false;
    m_controller->logout();
    {
        CCritLock lock(m_pathLock);
        m_configurationPath = configurationPath ? configurationPath : "";
    }
    // A configuration that does not load leaves its failures in the log; the channel still connects with
    // the settings in force.
    m_configuration.setFilePath(configurationPath ? configurationPath : "");
    m_configuration.load();
    m_run.setAllowSkypeCallsInConfiguration(m_configuration.cmnParams.allowCfgSkypeCalls);
    m_logger.setLogOptions(m_configuration.cmnParams.traceLog.c_str());
    // Engines that do not start leave their failures in the log; the channel still connects.
    m_factory.configure(m_configuration, m_controller.get());
    m_controller->setFactory(&m_factory);
    m_controller->connect();
    return true;
}

bool CTolvaneDLL::logout()
{
    if (!m_controller)
        return false;
    m_controller->logout();
    return true;
}

void CTolvaneDLL::shutdown()
{
    if (m_controller) {
        m_controller->logout();
        if (m_controller->exists())
            m_controller->destroy();
        m_controller.reset();
    }
    m_factory.stopEngines();
}

CTolvaneDLL& tolvaneDLL()
{
    // Built on first use, so the logger is there for anything that logs while the process starts;
    // the reference below makes that no later than the library's load.
    static CTolvaneDLL application;
    return application;
}

namespace {
[[maybe_unused]] CTolvaneDLL& startedWithTheLibrary = tolvaneDLL();
}
