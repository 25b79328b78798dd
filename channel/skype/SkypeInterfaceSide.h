#pragma once

#include "channel/skype/ICallBridgeSkypeSide.h"

class CSkypeInterface;

// The channel's Skype side as the call bridge sees it. Holds only the pointer, so it can be made before
// the Skype interface it names is constructed.
class CSkypeInterfaceSide : public ICallBridgeSkypeSide {
public:
    explicit CSkypeInterfaceSide(CSkypeInterface* skype) : m_skype(skype) {}

    MTObjects::THolder<ISkypeRoot> skypeRoot() override;
    bool acceptedUser(std::string* user) override;
    bool isMaster() override;
    void setState(std::uint32_t code, const char* text) override;
    void refreshBalance() override;

private:
    CSkypeInterface* m_skype;
};
