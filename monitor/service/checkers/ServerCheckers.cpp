/*
 * Turns the two probes' reachability results into state records for the owner's dispatcher. The
 * PBX checker puts its code in sipState and the Skype checker puts its code in skypeState, leaving
 * the other field 0 and the channel -1. CServerCheckers wires both checkers to one dispatcher when
 * it is built, starts them from the common settings with one shared interval, and shuts them down.
 */
#include "monitor/service/checkers/ServerCheckers.h"

#include "channel/config/TolvaneCmnParams.h"
#include "channel/state/GateMonMsg.h"
#include "common/FileLogger.h"
#include "monitor/service/checkers/SkypeCheckHost.h"
#include "monitor/service/manager/IStateDispatcher.h"
#include "platform/Wtoi.h"

namespace monitor {
namespace {

std::int32_t reachabilityCode(int reachable)
{
    return reachable ? GMS_SERVER_REACHABLE : GMS_SERVER_UNREACHABLE;
}

std::uint32_t intervalMs(const CTolvaneCmnParams& settings)
{
    // The setting is in seconds and the probe takes milliseconds; for example, 30 gives 30000.
    return static_cast<std::uint32_t>(settings.serverCheckInterval) * 1000;
}

} // namespace

void CMonitorServerChecker::report(std::int32_t sipState, std::uint32_t skypeState) const
{
    // A checker whose owner was never set drops its reports rather than dereference null.
    if (m_owner == nullptr)
        return;
    GATEMONMSG record;
    record.sipState = sipState;
    record.skypeState = skypeState;
    record.channel = -1;
    m_owner->onStateMessage(record);
}

// The probe is shut down here, in the final class, so no probe call of the overridden onElapse
// runs once this object's own destructor has begun.
CPBXChecker::~CPBXChecker() { shutdown(); }

void CPBXChecker::onElapse(int reachable)
{
    report(reachabilityCode(reachable), 0);
}

CSkypeChecker::~CSkypeChecker() { shutdown(); }

void CSkypeChecker::onElapse(int reachable)
{
    report(0, static_cast<std::uint32_t>(reachabilityCode(reachable)));
}

CServerCheckers::CServerCheckers(IStateDispatcher& owner)
{
    m_pbx.setOwner(&owner);
    m_skype.setOwner(&owner);
}

void CServerCheckers::start(const CTolvaneCmnParams& settings)
{
    // The PBX half goes through startPbx, so a full start and a PBX-only restart log and init
    // alike.
    startPbx(settings);
    // The target is read again at each start, so a changed environment value takes effect on the
    // next start.
    const CheckTarget skype = skypeCheckTarget();
    const std::uint32_t interval = intervalMs(settings);
    logger()->log(CFileLogger::info, "Starting Skype server checker on [%s:%d], checking at every [%d] msec",
                  skype.host.c_str(), skype.port, static_cast<int>(interval));
    m_skype.init(skype.host.c_str(), skype.port, interval);
}

void CServerCheckers::startPbx(const CTolvaneCmnParams& settings)
{
    const int port = platform::wtoi(settings.pbxPort);
    const std::uint32_t interval = intervalMs(settings);
    logger()->log(CFileLogger::info, "Starting PBX server checker on [%s:%d], checking at every [%d] msec",
                  settings.pbxAddress.c_str(), port, static_cast<int>(interval));
    m_pbx.init(settings.pbxAddress.c_str(), port, interval);
}

void CServerCheckers::stopPbx()
{
    m_pbx.shutdown();
}

void CServerCheckers::stop()
{
    // Each shutdown waits for its probe thread, so neither checker can report after stop returns.
    m_pbx.shutdown();
    m_skype.shutdown();
}

} // namespace monitor
