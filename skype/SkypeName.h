#pragma once

#include <cctype>
#include <string>

namespace skype {

// Skype names: a letter, then letters, digits and ". , - _ :", at most 64 characters. Names reach
// shared.xml and log lines, so nothing else is taken.
inline bool isSkypeName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != ',' && c != '-' && c != '_' &&
            c != ':')
            return false;
    }
    return true;
}

} // namespace skype
