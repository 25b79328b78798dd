#pragma once

#include "common/MTReferencedTypeBase.h"

// One SIP account of the engine, as the channel core sees it. The line's operations are declared
// with the line itself; listeners and the context only pass lines on.
class ILine : public virtual MTObjects::MTReferencedTypeBase {
protected:
    ~ILine() override = default;
};
