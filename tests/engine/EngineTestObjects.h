/*
 * Stub implementations of the engine's listener, sound, command, globals and line interfaces that
 * ignore their calls and answer fixed values, so tests can hand them to the engine. Listeners and
 * globals embed a LifeFlag tied to the object's lifetime. TestLine keeps the THolders it is given,
 * so a test can see which listeners a line holds and when it lets them go.
 */
#pragma once

// Minimal implementations of the engine's callback interfaces for tests. `alive` (when given) is
// cleared when the object is deleted, so a test sees exactly when the last holder let go.

#include "engine/api/ICallListener.h"
#include "engine/api/IContentHandlerFactory.h"
#include "engine/api/IEngineCommand.h"
#include "engine/api/IGlobals.h"
#include "engine/api/ILine.h"
#include "engine/api/ILineListener.h"
#include "engine/api/ISoundCapture.h"
#include "engine/api/ISoundPlayer.h"

#include <atomic>
#include <string>
#include <utility>

namespace enginetest {

// Sets the given flag on construction and clears it on destruction; a null pointer makes it do
// nothing.
class LifeFlag {
public:
    explicit LifeFlag(std::atomic<bool>* aliveFlag) : alive(aliveFlag)
    {
        if (alive)
            *alive = true;
    }
    // A copy does not take the flag, so destroying a copy never clears it and only the original
    // reports its own end. Assignment leaves the target's flag as it was.
    LifeFlag(const LifeFlag&) : alive(nullptr) {}
    LifeFlag& operator=(const LifeFlag&) { return *this; }
    ~LifeFlag()
    {
        if (alive)
            *alive = false;
    }

private:
    // Not owned: the caller's atomic must outlive this object, since the destructor writes through
    // it.
    std::atomic<bool>* alive;
};

// Each callback is ignored; the two public-address callbacks return 0.
class TestLineListener : public ILineListener {
public:
    // Passing valid as false gives a listener that reports itself invalid through IsObjectValid.
    explicit TestLineListener(std::atomic<bool>* alive = nullptr, bool valid = true) : life(alive), isValid(valid) {}
    bool IsObjectValid() const override { return isValid; }
    void OnRegistered(MTObjects::THolder<ILine>) override {}
    void OnRegistrationFailed(MTObjects::THolder<ILine>, int) override {}
    void OnRegistrationContacts(MTObjects::THolder<ILine>, bool) override {}
    void OnNewCall(MTObjects::THolder<ILine>, MTObjects::THolder<ICall>) override {}
    void OnPresenceTuple(const PresenceTuple*) override {}
    void OnPresenceUpdateDone() override {}
    void OnTunnelTerminated(const TunnelRecord*) override {}
    void OnSubscriptionTerminated(const char*) override {}
    void OnMessageWaiting(int, int) override {}
    void OnMakeCallRequest(const char*, const char*) override {}
    void OnTunnelInfo(const TunnelRecord*) override {}
    int OnPublicAddress(MTObjects::THolder<ILine>, const char*, int) override { return 0; }
    int OnPublicAddressFailed(MTObjects::THolder<ILine>) override { return 0; }

private:
    LifeFlag life;
    bool isValid;
};

class TestCallListener : public ICallListener {
public:
    explicit TestCallListener(std::atomic<bool>* alive = nullptr, bool valid = true) : life(alive), isValid(valid) {}
    // A copy keeps isValid but, through LifeFlag, not the alive flag.
    TestCallListener(const TestCallListener&) = default;
    bool IsObjectValid() const override { return isValid; }
    void OnCalling(MTObjects::THolder<ICall>) override {}
    void OnRinging(MTObjects::THolder<ICall>) override {}
    void OnEstablished(MTObjects::THolder<ICall>) override {}
    void OnLocalHold(MTObjects::THolder<ICall>) override {}
    void OnHeld(MTObjects::THolder<ICall>) override {}
    void OnEnded(MTObjects::THolder<ICall>) override {}
    void OnFailed(MTObjects::THolder<ICall>, int, int, const char*) override {}
    void OnSendLevel(MTObjects::THolder<ICall>, int) override {}
    void OnReceiveLevel(MTObjects::THolder<ICall>, int) override {}
    void OnDTMF(MTObjects::THolder<ICall>, int, int, int) override {}

private:
    LifeFlag life;
    bool isValid;
};

class TestSoundCapture : public ISoundCapture {
public:
    // Valid, and Start and Stop succeed; Read returns 0 and the volume reads 0.
    bool IsObjectValid() const override { return true; }
    bool Start(int, int) override { return true; }
    bool Stop() override { return true; }
    int Read(std::int16_t*, int, std::int64_t) override { return 0; }
    void SetMuted(int) override {}
    bool IsMuted() override { return false; }
    void SetVolume(int) override {}
    int GetVolume() override { return 0; }
    void StartTone(int) override {}
    void StopTone() override {}
};

class TestSoundPlayer : public ISoundPlayer {
public:
    bool IsObjectValid() const override { return true; }
    bool Start(int, int) override { return true; }
    bool Stop() override { return true; }
    int Write(const std::int16_t*, int, std::int64_t) override { return 0; }
    void SetMuted(int) override {}
    void OnCaptured(int) override {}
    bool IsMuted() override { return false; }
    void SetVolume(int) override {}
    int GetVolume() override { return 0; }
};

// A command whose Execute does nothing.
class TestCommand : public IEngineCommand {
public:
    void Execute() override {}
};

class TestGlobals : public IGlobals {
public:
    // Only the SIP port is configurable; every other setting answers empty, zero or false.
    explicit TestGlobals(int sipPort, std::atomic<bool>* alive = nullptr) : life(alive), port(sipPort) {}
    bool IsObjectValid() const override { return true; }
    std::string GetStunServer() override { return {}; }
    int GetLocalSipPort() override { return port; }
    int GetRTPFirstPort() override { return 0; }
    int GetRTPLastPort() override { return 0; }
    std::string GetCAPath() override { return {}; }
    bool AllowSecure() override { return false; }
    std::string GetKeyPass() override { return {}; }

private:
    LifeFlag life;
    int port;
};

// A line that remembers the listeners it was made with.
class TestLine : public ILine {
public:
    // Both holders are moved in, so the line keeps its listeners alive until it is destroyed or
    // they are replaced.
    TestLine(MTObjects::THolder<ILineListener> lineListener, MTObjects::THolder<ICallListener> defaultCallListener)
        : listener(std::move(lineListener)), callListener(std::move(defaultCallListener))
    {
    }
    bool IsObjectValid() const override { return true; }
    void SetParams(const LineParams&) override {}
    void GetParams(LineParams*) override {}
    bool Register() override { return false; }
    bool Unregister() override { return false; }
    bool IsRegistered() override { return false; }
    bool IsRegistrationRequested() override { return false; }
    // Each way of making a call leaves the output holder empty, as if no call could be made.
    void MakeCall(MTObjects::THolder<ICall>* out, const char*, const char*, MTObjects::THolder<ICallListener>) override { *out = {}; }
    void MakeCallTo(MTObjects::THolder<ICall>* out, const char*, MTObjects::THolder<ICallListener>) override { *out = {}; }
    void MakeReplacingCall(MTObjects::THolder<ICall>* out, const char*, const char*, MTObjects::THolder<ICallListener>) override
    {
        *out = {};
    }
    void GetIntList(std::list<int>*) override {}
    // Hands out the held line listener, which SetListener replaces; SetCallListener likewise
    // replaces the default call listener.
    void GetListener(MTObjects::THolder<ILineListener>* out) override { *out = listener; }
    void SetListener(MTObjects::THolder<ILineListener> l) override { listener = l; }
    void SetCallListener(MTObjects::THolder<ICallListener> l) override { callListener = l; }
    void SetContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory>) override {}
    void CreateContentHandlers(MTObjects::THolder<ISoundCapture>*, MTObjects::THolder<ISoundPlayer>*, CallInfo) override {}
    void SubscribePresence(const char*, int, bool) override {}
    void UnsubscribePresence(const char*) override {}
    void SubscribeMessageWaiting(int, bool) override {}
    void UnsubscribeMessageWaiting() override {}
    void SendTunnelCommand(const TunnelRecord*, int, const char*) override {}
    void RefreshPublicAddress() override {}

    // Public so tests can read which listeners the line currently holds.
    MTObjects::THolder<ILineListener> listener;
    MTObjects::THolder<ICallListener> callListener;
};

} // namespace enginetest
