#include "channel/config/TolvaneProfileParams.h"

#include "platform/Wtoi.h"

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

void CTolvaneProfileParams::copyValues(const CTolvaneProfileParams& other)
{
    account = other.account;
    authUser = other.authUser;
    authId = other.authId;
    authPass = other.authPass;
    fromPrefix = other.fromPrefix;
    localPort = other.localPort;
}
