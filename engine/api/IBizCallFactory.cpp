/*
 * Keeps the engine's one context and lock, each allocated once and never deleted. Holders guarded
 * by EngineLock are copied or swapped under it, and the heavier work (releasing an old value,
 * running the line maker) happens after the lock is left. Object counters are atomics indexed by
 * EngineObjectKind.
 */
#include "engine/api/IBizCallFactory.h"

#include <utility>

using MTObjects::CriticalSectionLocker;
using MTObjects::THolder;

MTObjects::CriticalSection& EngineLock()
{
    static auto* const lock = new MTObjects::CriticalSection();
    return *lock;
}

const THolder<IBizCallFactory>& GetBizCallFactory()
{
    // A function-local static is initialised exactly once even when threads race to it.
    static const auto* const context = new THolder<IBizCallFactory>(new IBizCallFactory());
    return *context;
}

THolder<ILogSink> CurrentEngineLogSink()
{
    THolder<ILogSink> sink;
    // With no sink stored the holder stays empty, and WriteLogStatement then drops every statement
    // without formatting it.
    GetBizCallFactory()->GetLogSink(&sink);
    return sink;
}

IBizCallFactory::IBizCallFactory() = default;
IBizCallFactory::~IBizCallFactory() = default;

void IBizCallFactory::GetGlobals(THolder<IGlobals>* out)
{
    if (!out)
        return;
    CriticalSectionLocker locker(EngineLock());
    *out = globals;
}

void IBizCallFactory::SetGlobals(THolder<IGlobals> settings)
{
    {
        CriticalSectionLocker locker(EngineLock());
        std::swap(globals, settings);
    }
    // The former settings object is released here, outside the lock.
}

void IBizCallFactory::GetDefaultCallListener(THolder<ICallListener>* out)
{
    if (out)
        *out = defaultCallListener;
}

void IBizCallFactory::SetDefaultCallListener(THolder<ICallListener> listener)
{
    defaultCallListener = std::move(listener);
}

void IBizCallFactory::GetDefaultLineListener(THolder<ILineListener>* out)
{
    if (out)
        *out = defaultLineListener;
}

void IBizCallFactory::SetDefaultLineListener(THolder<ILineListener> listener)
{
    defaultLineListener = std::move(listener);
}

void IBizCallFactory::GetLogSink(THolder<ILogSink>* out)
{
    if (!out)
        return;
    CriticalSectionLocker locker(EngineLock());
    *out = logSink;
}

void IBizCallFactory::SetLineCreator(LineCreator creator)
{
    {
        CriticalSectionLocker locker(EngineLock());
        // The swap leaves the previous maker in `creator`, so it and whatever it captured are
        // destroyed when the function returns, outside the engine lock.
        std::swap(lineCreator, creator);
    }
}

void IBizCallFactory::CreateLine(THolder<ILine>* out, THolder<ILineListener> listener,
                                 THolder<ICallListener> callListener)
{
    if (!out)
        return;
    LineCreator creator;
    {
        CriticalSectionLocker locker(EngineLock());
        // A copy taken under the lock keeps the maker alive for this call even if SetLineCreator
        // swaps it out meanwhile.
        creator = lineCreator;
    }
    // An empty maker means no SIP stack is running: the caller gets an empty line.
    if (!creator) {
        *out = THolder<ILine>();
        return;
    }
    if (listener.IsNullOrInvalid())
        GetDefaultLineListener(&listener);
    if (callListener.IsNullOrInvalid())
        GetDefaultCallListener(&callListener);
    // The maker runs outside the engine lock: making a line may ask the context for settings.
    creator(out, std::move(listener), std::move(callListener));
}

void IBizCallFactory::CountCreated(EngineObjectKind kind) noexcept
{
    const auto index = static_cast<std::size_t>(kind);
    // Relaxed order because no other data is published through the counters; a reader may briefly
    // see created raised while alive is not yet.
    created[index].fetch_add(1, std::memory_order_relaxed);
    alive[index].fetch_add(1, std::memory_order_relaxed);
}

void IBizCallFactory::CountDestroyed(EngineObjectKind kind) noexcept
{
    alive[static_cast<std::size_t>(kind)].fetch_sub(1, std::memory_order_relaxed);
}

EngineObjectCounts IBizCallFactory::GetObjectCounts(EngineObjectKind kind) const noexcept
{
    // kind must lie below kEngineObjectKindCount; nothing checks the index.
    const auto index = static_cast<std::size_t>(kind);
    return {created[index].load(std::memory_order_relaxed), alive[index].load(std::memory_order_relaxed)};
}
