#pragma once

#include <cstdint>
#include <string>

// One tunnel of a line: the command that ILine::SendTunnelCommand sends to the tunnel service, and what the
// service answers. The caller owns its record; the engine works on a copy taken at the call, and the
// record's address names the tunnel (one record object, one tunnel). The line's listener is given the
// engine's copy, valid only during OnTunnelInfo or OnTunnelTerminated. Texts are UTF-8.
struct TunnelRecord {
    std::string user;        // digest user towards the tunnel service; display name of the SUBSCRIBE's target
    std::string password;    // digest password
    std::string contactUser; // user part of the tuple contact
    std::string extra;       // the caller's own: the engine neither reads nor writes it
    std::string contactHost; // host part of the tuple contact; in the engine's copy, each NOTIFY's
    std::int32_t port = 0;   // port of the tuple contact; in the engine's copy, each NOTIFY's (low 16 bits)
    std::int32_t command = 0; // kTunnelQuery, kTunnelConnect or kTunnelDisconnect
    std::int32_t state = -1;  // -1: no NOTIFY since the last command; 1: a NOTIFY was taken in
    std::int32_t status = -1; // -1: none yet; else the first tuple's status of the last NOTIFY (1 open, 0 closed)
};

inline constexpr std::int32_t kTunnelQuery = 0;
inline constexpr std::int32_t kTunnelConnect = 1;
inline constexpr std::int32_t kTunnelDisconnect = 2;
