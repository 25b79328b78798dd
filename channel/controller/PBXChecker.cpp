/*
 * Turns each reachability report from the port checker into actions on the owning CPhoneCtrl.
 * m_counter paces the reconnects: a value of 0 means connect on the next reachable, unregistered
 * report.
 */
#include "channel/controller/PBXChecker.h"

#include "channel/config/ChannelRunSettings.h"
#include "channel/controller/PhoneCtrl.h"
#include "channel/controller/PhoneGui.h"
#include "common/FileLogger.h"

namespace {
constexpr std::uint32_t kIntervalMs = 1000;
}

CPBXChecker::~CPBXChecker() { shutdown(); }

void CPBXChecker::start(CPhoneCtrl* owner, const char* host, int port)
{
    // Stops any earlier probe before the owner changes. Starting the counter at 1 puts the first
    // connect on the 21st unregistered report.
    shutdown();
    m_owner = owner;
    m_counter = 1;
    init(host, port, kIntervalMs);
}

void CPBXChecker::onElapse(int reachable)
{
    if (m_run.configurationMode() || !m_owner)
        return;
    const bool changed = reachable != state();
    if (!reachable) {
        if (changed)
            logger()->log(CFileLogger::warning, "PBX server [%s:%d] is NOT reachable", host().c_str(), port());
        m_owner->stopPbxSide();
        // Zero makes the first reachable report after an outage connect at once.
        m_counter = 0;
        return;
    }
    if (changed)
        logger()->log(CFileLogger::info, "PBX server [%s:%d] is reachable", host().c_str(), port());
    PhoneGui& pbxSide = m_owner->phoneGui();
    if (pbxSide.registered()) {
        m_counter = 1;
        // Until the line is lost or the PBX goes, every report would only do this again.
        holdReportsUntil(pbxSide.registrationLost());
        return;
    }
    if (m_counter.load() == 0)
        m_owner->connect();
    // The counter runs 1 to 20 and then wraps to 0, so connect runs on every 21st unregistered
    // report.
    if (++m_counter >= kReconnectEvery)
        m_counter = 0;
}
