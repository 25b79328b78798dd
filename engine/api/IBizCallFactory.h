#pragma once

#include "common/MTCriticalSection.h"
#include "common/MTReferencedTypeBase.h"
#include "engine/api/EngineLog.h"
#include "engine/api/EngineObjectCount.h"
#include "engine/api/ICallListener.h"
#include "engine/api/IGlobals.h"
#include "engine/api/ILine.h"
#include "engine/api/ILineListener.h"

#include <array>
#include <atomic>
#include <functional>

// Makes a line with the listeners it is given (already replaced by the defaults where empty).
using LineCreator = std::function<void(MTObjects::THolder<ILine>* line, MTObjects::THolder<ILineListener> listener,
                                       MTObjects::THolder<ICallListener> callListener)>;

// The engine's one context per process: the settings the channel core hands in, the default
// listeners, the log sink and the counters of engine objects; it creates lines.
class IBizCallFactory : public MTObjects::MTReferencedTypeBase {
public:
    bool IsObjectValid() const override { return true; }

    // The settings holder is guarded by the engine lock.
    void GetGlobals(MTObjects::THolder<IGlobals>* out);
    void SetGlobals(MTObjects::THolder<IGlobals> settings);

    // The channel core sets the defaults once, before it creates a line; they are read without a
    // lock, so they must not change while lines exist.
    void GetDefaultCallListener(MTObjects::THolder<ICallListener>* out);
    void SetDefaultCallListener(MTObjects::THolder<ICallListener> listener);
    void GetDefaultLineListener(MTObjects::THolder<ILineListener>* out);
    void SetDefaultLineListener(MTObjects::THolder<ILineListener> listener);

    void GetLogSink(MTObjects::THolder<ILogSink>* out);

    // Without a running SIP stack the out holder is emptied. A listener that is empty or invalid
    // is replaced by the context's default.
    void CreateLine(MTObjects::THolder<ILine>* out, MTObjects::THolder<ILineListener> listener,
                    MTObjects::THolder<ICallListener> callListener);

    // The SIP stack installs its line maker when it starts and removes it (an empty function)
    // when it stops. A CreateLine already under way may still call the previous maker, so the
    // maker must stay safe to call after its removal (and then make nothing).
    void SetLineCreator(LineCreator creator);

    void CountCreated(EngineObjectKind kind) noexcept;
    void CountDestroyed(EngineObjectKind kind) noexcept;
    EngineObjectCounts GetObjectCounts(EngineObjectKind kind) const noexcept;

private:
    friend const MTObjects::THolder<IBizCallFactory>& GetBizCallFactory();
    IBizCallFactory();
    ~IBizCallFactory() override;

    MTObjects::THolder<ICallListener> defaultCallListener;
    MTObjects::THolder<ILineListener> defaultLineListener;
    MTObjects::THolder<IGlobals> globals;
    std::array<std::atomic<std::int32_t>, kEngineObjectKindCount> created{};
    std::array<std::atomic<std::int32_t>, kEngineObjectKindCount> alive{};
    MTObjects::THolder<ILogSink> logSink;
    LineCreator lineCreator;
};

// The context, made on first use by whichever thread comes first. It and the engine lock are
// never destroyed, so engine objects that go away during process exit still find both.
const MTObjects::THolder<IBizCallFactory>& GetBizCallFactory();

// The engine's global lock: guards the context's settings and log-sink holders.
MTObjects::CriticalSection& EngineLock();
