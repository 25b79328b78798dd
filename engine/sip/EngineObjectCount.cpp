/*
 * Counts live engine objects of each kind: every construction, copies included through the
 * delegating copy constructor, reports a creation to the call factory, and every destruction
 * reports its end.
 */
#include "engine/sip/EngineObjectCount.h"

#include "engine/sip/IBizCallFactory.h"

EngineObjectCount::EngineObjectCount(EngineObjectKind objectKind) : kind(objectKind)
{
    GetBizCallFactory()->CountCreated(kind);
}

EngineObjectCount::EngineObjectCount(const EngineObjectCount& other) : EngineObjectCount(other.kind)
{
}

EngineObjectCount::~EngineObjectCount()
{
    GetBizCallFactory()->CountDestroyed(kind);
}
