#pragma once

#include <string>

// What the SIP stack is built from; the engine reads it from the settings object at start.
struct StackSettings {
    int localPort = 0;          // UDP and TCP; TLS listens on the next port. 0: the system chooses.
    std::string bindAddress;    // empty: every local address
    bool allowSecure = false;   // TLS layer and TLS transport
    std::string caPath;         // folder of the trusted "root_cert_*.pem" files
};
