#pragma once

#include <string>

// What the channel connects to the PBX with, taken from the settings by CPhoneCtrl::connect.
struct PbxConnection {
    std::string pbxAddress;
    int pbxPort = 0; // 0: the default port
    std::string user;
    std::string password;
    std::string authId;
};
