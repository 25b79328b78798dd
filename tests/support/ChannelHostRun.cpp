/*
 * Writes the gateway's INI configuration for channel 7 in a test and checks how the channel host
 * process ended. Both writers seal the channel's credentials with the encoder from
 * channel7Encoder. They then build a general section and a channel section through
 * GatewayConfigWriter and write them to VelmarTolvane.ini in the environment's config folder.
 * expectEndedCleanly waits on the ChildProcess that runs the host, and shows its log when it
 * hangs.
 */
#include "ChannelHostRun.h"

#include "GatewayConfigWriter.h"
#include "LocalPorts.h"
#include "LogReader.h"
#include "channel/config/PassEncoder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

namespace testsupport {
namespace {

// Channel 7's secrets, sealed for its account where the test has made it (the channel runs as that account and
// reads only its own key), with the gateway's key otherwise.
CPassEncoder channel7Encoder(const TempGatewayEnv& env)
{
    return CPassEncoder(env.configFolder().string(), "velmargw07");
}

} // namespace

void writeChannel7Configuration(const TempGatewayEnv& env, int pbxPort, int monitorPort, int servicePort)
{
    const CPassEncoder encoder = channel7Encoder(env);
    std::string sealedId;
    // ASSERT_TRUE returns from this void function when it fails, so a failed seal writes no file
    // at all.
    ASSERT_TRUE(encoder.encode("auth-2007", sealedId));
    vt_test::GatewayConfigWriter config;
    config.general()
        .set("AccountPrefix", "VelmarGW")
        .set("PBXAddress", "127.0.0.1")
        .set("PBXPort", pbxPort)
        .set("MonitorPort", monitorPort)
        .set("ServicePort", servicePort)
        .set("TraceLog", "info warning error");
    config.channel(0, 7).set("AuthUser", "2007").set("AuthID", sealedId);
    config.write((env.configFolder() / "VelmarTolvane.ini").string());
}

void writeAliceChannel7Configuration(const TempGatewayEnv& env, int pbxPort, const std::string& password,
                                     int monitorPort, int servicePort, const std::string& pbxHost,
                                     const std::vector<std::pair<std::string, std::string>>& moreGeneral)
{
    const CPassEncoder encoder = channel7Encoder(env);
    std::string sealedId;
    std::string sealedPass;
    ASSERT_TRUE(encoder.encode("alice", sealedId));
    ASSERT_TRUE(encoder.encode(password, sealedPass));
    vt_test::GatewayConfigWriter config;
    config.general()
        .set("AccountPrefix", "VelmarGW")
        .set("PBXAddress", pbxHost)
        .set("PBXPort", pbxPort)
        .set("LocalNetwork", "127.0.0.1")
        .set("MonitorPort", monitorPort)
        .set("ServicePort", servicePort);
    // A log filter among the settings replaces the usual one (of a key written twice the first counts).
    bool ownTraceLog = false;
    // ownTraceLog records whether any extra pair is a TraceLog, so the default filter below is
    // added only when none is; e.g. a pair {"TraceLog", "error"} leaves only that filter.
    for (const auto& [key, value] : moreGeneral) {
        config.set(key, value);
        ownTraceLog = ownTraceLog || key == "TraceLog";
    }
    if (!ownTraceLog)
        config.set("TraceLog", "info warning error");
    config.channel(0, 7)
        .set("AuthUser", "alice")
        .set("AuthID", sealedId)
        .set("AuthPass", sealedPass)
        .set("LocalPort", FreeLocalPort(1));
    config.write((env.configFolder() / "VelmarTolvane.ini").string());
}

void expectEndedCleanly(ChildProcess& channel, const std::filesystem::path& log, std::chrono::milliseconds deadline)
{
    const auto status = channel.waitForExit(deadline);
    // The status must be checked as present before the WIF macros read it; the log is read only
    // when this assertion fails, since gtest evaluates the streamed message only then.
    ASSERT_TRUE(status.has_value()) << "still running\n" << readLog(log);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    // A clean end needs both a normal exit and code 0; an end by a signal already failed the
    // assertion above.
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

} // namespace testsupport
