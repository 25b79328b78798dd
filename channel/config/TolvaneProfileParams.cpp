#include "channel/config/TolvaneProfileParams.h"

#include "platform/Wtoi.h"

#include <cstdio>

std::string CTolvaneProfileParams::sectionNameAt(size_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "Channel%02zu", index);
    return name;
}

bool CTolvaneProfileParams::load()
{
    std::string text;
    readString("Account", text, "");
    if (text.empty()) return false;
    const int number = platform::wtoi(text);
    if (number < 1 || number > 99) return false;

    account = number;
    readString("AuthUser", authUser, "");
    readSecret("AuthID", authId);
    readSecret("AuthPass", authPass);
    readInt("LocalPort", localPort, 0);
    readString("FromPrefix", fromPrefix, "");
    return true;
}

bool CTolvaneProfileParams::save(platform::IniFile& file, std::string& error) const
{
    return writeInt(file, "Account", account, error) && writeString(file, "AuthUser", authUser, error) &&
           writeSecret(file, "AuthID", authId, error) && writeSecret(file, "AuthPass", authPass, error) &&
           writeInt(file, "LocalPort", localPort, error) && writeString(file, "FromPrefix", fromPrefix, error);
}

void CTolvaneProfileParams::copyValues(const CTolvaneProfileParams& other)
{
    account = other.account;
    authUser = other.authUser;
    authId = other.authId;
    authPass = other.authPass;
    fromPrefix = other.fromPrefix;
    localPort = other.localPort;
}
