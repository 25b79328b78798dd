#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/EngineObjectCount.h"

// A unit of work run on the engine's dialog thread.
class IEngineCommand : public MTObjects::MTReferencedTypeBase {
public:
    bool IsObjectValid() const override { return true; }
    virtual void Execute() = 0;

protected:
    ~IEngineCommand() override = default;

private:
    EngineObjectCount objectCount{EngineObjectKind::EngineCommand};
};
