#pragma once

#include "common/Export.h"

#include <string>

// Reads the Skype client's settings file "shared.xml" for the user the channel expects.
class VT_API CSkypeUserProfile {
public:
    CSkypeUserProfile() = default;
    virtual ~CSkypeUserProfile() = default;

    // The default user of "<skypeFolder>shared.xml", in lower case: the text between "<default>" and
    // "</default>" (tags found without regard to case), taken only when "<savecredentials>" is absent or
    // holds 1. False, with `user` empty, when the file cannot be read or names no usable user.
    static bool readDefaultUser(const std::string& skypeFolder, std::string* user);
    // The same from the file's bytes, for a caller that read the file itself (as the file's account).
    static bool parseDefaultUser(std::string text, std::string* user);
};
