#pragma once

#include "channel/config/IniSection.h"

#include <string>

// One channel's section ("Channel00", "Channel01", ... in the order of the channel list). The section's
// number is only a position: the channel is known by its Account number.
class VT_API CTolvaneProfileParams : public CIniSection {
public:
    // The section of the channel at list position `index`: "Channel%02d".
    static std::string sectionNameAt(size_t index);

    // False, with nothing changed, when "Account" is missing, empty or outside 1..99; then the other keys
    // are not read.
    bool load();

    // Writes the six keys in their order ("AuthID" and "AuthPass" encoded) into `file`, the content of this
    // section's file during one locked update; false, with the reason in `error`, when a key cannot be written.
    bool save(platform::IniFile& file, std::string& error) const;

    // Takes over the six values of another section, not its file or section name.
    void copyValues(const CTolvaneProfileParams& other);

    int account = -1;
    std::string authUser;   // SIP user name
    std::string authId;     // SIP authentication ID, decoded
    std::string authPass;   // SIP password, decoded
    std::string fromPrefix; // put before the caller in the From of PBX calls
    int localPort = 0;      // local SIP port, used when above 1024
};
