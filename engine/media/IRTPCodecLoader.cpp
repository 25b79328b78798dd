/*
 * Keeps the loader's live codec count in an atomic, so threads may change it without a lock.
 */
#include "engine/media/IRTPCodecLoader.h"

IRTPCodecLoader::~IRTPCodecLoader() = default;

int IRTPCodecLoader::GetInstanceCount()
{
    return instanceCount.load();
}

void IRTPCodecLoader::IncrementInstances()
{
    ++instanceCount;
}

void IRTPCodecLoader::DecrementInstances()
{
    --instanceCount;
}
