#include "channel/PhoneCtrl.h"

#include "common/FileLogger.h"

bool CPhoneCtrl::create(platform::Window* parent)
{
    if (exists())
        return true;
    if (!parent || !parent->exists())
        return false;
    return platform::Window::create(parent);
}

void CPhoneCtrl::connect()
{
    // No settings object holds a PBX address, SIP user name or authentication ID yet, and without them
    // there is nothing to register: no line and no Skype side are started.
    logger()->log(CFileLogger::error, "Connection attempt rejected, invalid connection data");
}
