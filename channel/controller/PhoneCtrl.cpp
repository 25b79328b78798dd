#include "channel/controller/PhoneCtrl.h"

#include "channel/controller/PhoneCtrlFactory.h"
#include "channel/controller/PhoneGui.h"
#include "common/FileLogger.h"

using MTObjects::THolder;

CPhoneCtrl::CPhoneCtrl(const CChannelRunSettings& run)
    : m_phoneGui(std::make_unique<PhoneGui>(run, &m_stateConnections)), m_checker(run)
{
}

CPhoneCtrl::~CPhoneCtrl()
{
    // The destroy handler must run while this object is still whole; the checker stops before the PBX
    // side it drives goes away.
    destroy();
    m_checker.shutdown();
}

bool CPhoneCtrl::create(platform::Window* parent)
{
    if (exists())
        return true;
    if (!parent || !parent->exists())
        return false;
    if (!platform::Window::create(parent))
        return false;
    m_phoneGui->setListeners(settings());
    return true;
}

void CPhoneCtrl::setFactory(CPhoneCtrlFactory* factory)
{
    m_factory = factory;
    {
        CCritLock lock(m_settingsLock);
        m_settings = factory ? factory->settings() : THolder<CGlobalSettings>();
    }
    m_phoneGui->setSettings(settings());
}

THolder<CGlobalSettings> CPhoneCtrl::settings() const
{
    CCritLock lock(m_settingsLock);
    return m_settings;
}

void CPhoneCtrl::connect()
{
    // The stop waits up to 10 s for the PBX to answer the un-REGISTER: not under the connect lock, for which
    // the PBX checker's thread may be waiting.
    m_phoneGui->stop();
    const THolder<CGlobalSettings> current = settings();
    PbxConnection record;
    if (current) {
        current->GetPBXAddress(&record.pbxAddress);
        record.pbxPort = current->GetPBXPort();
        record.user = current->user;
        record.authId = current->authId;
        record.password = current->password;
    }
    if (record.pbxAddress.empty() || record.user.empty() || record.authId.empty()) {
        logger()->log(CFileLogger::error, "Connection attempt rejected, invalid connection data");
        return;
    }
    // One connect at a time swaps the channel's line and Skype side.
    CCritLock lock(m_connectLock);
    m_phoneGui->connect(record);
}

void CPhoneCtrl::logout()
{
    stopPBXChecker();
    stopPbxSide();
}

// Without the connect lock: the stop waits for the PBX, and the line it lets go is taken out under the line
// listener's own lock, so a connect beside it keeps its new line.
void CPhoneCtrl::stopPbxSide() { m_phoneGui->stop(); }

void CPhoneCtrl::startPBXChecker()
{
    const THolder<CGlobalSettings> current = settings();
    if (!current)
        return;
    std::string address;
    current->GetPBXAddress(&address);
    m_checker.start(this, address.c_str(), current->GetPBXPort());
}

void CPhoneCtrl::stopPBXChecker() { m_checker.shutdown(); }

void CPhoneCtrl::onDestroy()
{
    // Nothing may reconnect while the channel comes down.
    m_checker.shutdown();
    m_phoneGui->stopAll();
    // The channel shuts down: each reader gets a last record before its connection closes.
    m_stateConnections.close();
}
