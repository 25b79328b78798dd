/*
 * Each constructor, the copy one included, adds one created and one alive object of its kind; the
 * destructor takes one alive away.
 */
#include "engine/api/EngineObjectCount.h"

#include "engine/api/IBizCallFactory.h"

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
