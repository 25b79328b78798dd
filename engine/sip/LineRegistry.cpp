#include "engine/sip/LineRegistry.h"

MTObjects::TLockedMap<std::string, ISIPLine>& LineRegistry()
{
    static MTObjects::TLockedMap<std::string, ISIPLine> map;
    return map;
}

MTObjects::TLockedMap<std::string, ILineListener>& MessageWaitingListeners()
{
    static MTObjects::TLockedMap<std::string, ILineListener> map;
    return map;
}

MTObjects::TLockedMap<std::string, ILineListener>& MakeCallListeners()
{
    static MTObjects::TLockedMap<std::string, ILineListener> map;
    return map;
}
