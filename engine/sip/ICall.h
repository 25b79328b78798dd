#pragma once

#include "common/MTReferencedTypeBase.h"

// One call, as the channel core sees it. The call's operations are declared with the call object;
// listeners and the context only pass calls on.
class ICall : public virtual MTObjects::MTReferencedTypeBase {
protected:
    ~ICall() override = default;
};
