#include "channel/skype/SkypeInterfaceSide.h"

#include "channel/skype/SkypeInterface.h"

MTObjects::THolder<ISkypeRoot> CSkypeInterfaceSide::skypeRoot() { return m_skype->root(); }

bool CSkypeInterfaceSide::acceptedUser(std::string* user)
{
    *user = m_skype->acceptedUser();
    // The user is cleared together with the flag, so an empty name means none is accepted.
    return m_skype->accepted() && !user->empty();
}

bool CSkypeInterfaceSide::isMaster() { return m_skype->isMaster(); }

void CSkypeInterfaceSide::setState(std::uint32_t code, const char* text) { m_skype->status().setState(code, text); }

void CSkypeInterfaceSide::refreshBalance() { m_skype->refreshBalance(); }
