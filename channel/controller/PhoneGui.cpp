/*
 * Drives the channel's PBX side: it owns the Skype side, the call bridge between the two, and the
 * engine's line and call listeners. connect copies the current settings, restarts the Skype side
 * and, outside configuration mode, builds and registers a new line; stop ends the calls and
 * unregisters; stopAll tears everything down. Line events come back through onLineStateChange,
 * which keeps the registered flag and reports the SIP state.
 */
#include "channel/controller/PhoneGui.h"

#include "channel/config/ChannelRunSettings.h"
#include "channel/state/GateMonMsg.h"
#include "channel/pbx/IPbxCallSink.h"
#include "engine/api/IBizCallFactory.h"

using MTObjects::THolder;

PhoneGui::PhoneGui(const CChannelRunSettings& run, IChannelStateReport* report)
    : m_run(run), m_skypeSide(&m_skype), m_bridge(m_skypeSide, *this, &m_masterListener.slaves()),
      m_skype(run, report, &m_bridge, &m_masterListener),
      m_callListener(new CPhoneCallListener()), m_lineListener(new CPhoneLineListener())
{
    // The bridge is the sink the listeners forward call events to, and the one stop ends every
    // call through.
    setCallSink(&m_bridge);
}

PhoneGui::~PhoneGui()
{
    // The engine may keep the listeners a while; from now on their events reach nothing here.
    m_callListener->setOwner(nullptr);
    // Clearing an owner waits for any event already running on this object, so none of them
    // outlives it.
    m_lineListener->setOwner(nullptr);
}

void PhoneGui::setListeners(const THolder<CGlobalSettings>& settings)
{
    m_callListener->setOwner(this);
    // Each owner is set before its listener becomes the engine's default, so the very first events
    // already find this object.
    GetBizCallFactory()->SetDefaultCallListener(THolder<ICallListener>(m_callListener));
    m_lineListener->setOwner(this);
    setSettings(settings);
    GetBizCallFactory()->SetDefaultLineListener(THolder<ILineListener>(m_lineListener));
}

void PhoneGui::setSettings(const THolder<CGlobalSettings>& settings)
{
    {
        CCritLock lock(m_settingsLock);
        m_settings = settings;
    }
    m_lineListener->setSettings(settings);
}

void PhoneGui::connect(const PbxConnection& record)
{
    THolder<CGlobalSettings> settings;
    {
        CCritLock lock(m_settingsLock);
        // connect works on this copy, so a setSettings running beside it changes nothing in the
        // middle of a connect.
        settings = m_settings;
    }
    if (!settings)
        return;
    const bool configurationMode = m_run.configurationMode();
    if (!configurationMode)
        m_lineListener->unregisterLine();
    m_bridge.setQueueBehavior(settings->skypeQueueBehavior);
    m_skype.start(settings->isMaster ? 1 : 0, settings->monitorPort, settings->servicePort, settings->masterPort);
    // A channel being configured has no SIP line.
    if (configurationMode)
        return;
    const std::list<std::string> codecs(settings->codecs.begin(), settings->codecs.end());
    m_lineListener->createLine(record, codecs);
    m_lineListener->registerLine();
}

void PhoneGui::stop()
{
    if (IPbxCallSink* sink = callSink())
        sink->disconnectAll();
    m_lineListener->unregisterLine();
    setRegistered(false);
    m_skype.notifyState(GMS_SIP_NOT_REGISTERED, 0, nullptr, 0);
}

void PhoneGui::stopAll()
{
    m_skype.shutdown();
    m_lineListener->releaseLine();
    m_callListener->setOwner(nullptr);
}

THolder<ICall> PhoneGui::makeCall(const std::string& callerUser, const std::string& callerDisplayName,
                                  const std::string& destination)
{
    return m_lineListener->makeCall(callerUser, callerDisplayName, destination);
}

void PhoneGui::onLineStateChange(bool registered)
{
    setRegistered(registered);
    m_skype.notifyState(registered ? GMS_SIP_REGISTERED : GMS_SIP_NOT_REGISTERED, 0, nullptr, 0);
}

void PhoneGui::setRegistered(bool registered)
{
    m_registered = registered ? 1 : 0;
    if (!registered)
        m_registrationLost.raise();
}
