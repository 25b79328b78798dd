#pragma once

#include "ChildProcess.h"
#include "TempGatewayEnv.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Writes the configuration of channel 7 of the prefix "VelmarGW" (SIP user 2007, its ID sealed with the
// gateway's key) with the PBX and the two state readers at the given ports on 127.0.0.1.
void writeChannel7Configuration(const TempGatewayEnv& env, int pbxPort, int monitorPort, int servicePort);

// Writes the configuration of channel 7 of the prefix "VelmarGW" as SIP user alice with `password` (both
// sealed with the gateway's key), at a free local SIP port, with the PBX at `pbxHost` (an address or a
// name) and the two state readers on 127.0.0.1 at the given ports, and with any more general settings (a
// "TraceLog" among them replaces the usual log filter).
void writeAliceChannel7Configuration(const TempGatewayEnv& env, int pbxPort, const std::string& password,
                                     int monitorPort, int servicePort, const std::string& pbxHost = "127.0.0.1",
                                     const std::vector<std::pair<std::string, std::string>>& moreGeneral = {});

// Expects the channel host to end within the deadline (generous: it only bounds a hang) with status 0;
// shows its log when it does not end.
void expectEndedCleanly(ChildProcess& channel, const std::filesystem::path& log,
                        std::chrono::milliseconds deadline = std::chrono::seconds(60));

} // namespace testsupport
