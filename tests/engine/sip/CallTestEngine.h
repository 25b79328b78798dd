#pragma once

// A running SIP and media engine for the call tests, a line entered where incoming INVITEs find it, and
// listeners that record every line and call event in the order the engine raised them.

#include "engine/media/MediaEngine.h"
#include "engine/sip/DialogThread.h"
#include "engine/api/IBizCallFactory.h"
#include "engine/api/ICall.h"
#include "engine/api/ILine.h"
#include "engine/sip/LineRegistry.h"
#include "engine/sip/SIPEngine.h"
#include "engine/sip/Stack.h"
#include "engine/EngineTestObjects.h"
#include "support/LocalPorts.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace calltest {

using MTObjects::THolder;

class CallTestSettings : public IGlobals {
public:
    explicit CallTestSettings(int sipPort) : sipPort_(sipPort) {}
    bool IsObjectValid() const override { return true; }
    std::string GetStunServer() override { return {}; }
    int GetLocalSipPort() override { return sipPort_; }
    // A block of RTP ports of this process's own, so that test programs side by side never meet.
    int GetRTPFirstPort() override { return RtpBlock(); }
    int GetRTPLastPort() override { return RtpBlock() + kRtpPorts - 1; }
    std::string GetCAPath() override { return {}; }
    bool AllowSecure() override { return false; }
    std::string GetKeyPass() override { return {}; }
    std::string GetBindAddress() override { return "127.0.0.1"; }

private:
    static constexpr int kRtpPorts = 40;
    static int RtpBlock()
    {
        static const int first = testsupport::FreeRtpPorts(kRtpPorts);
        return first;
    }

    int sipPort_;
};

// Starts both engines; stops them and empties the line registry when it goes.
class CallEngineRun {
public:
    explicit CallEngineRun(int sipPort)
    {
        GetBizCallFactory()->SetGlobals(THolder<IGlobals>(new CallTestSettings(sipPort)));
        mediaStarted_ = StartMediaEngine();
        sipStarted_ = StartSIPEngine();
    }
    ~CallEngineRun()
    {
        for (const auto& key : keys_)
            LineRegistry().Remove(key);
        StopSIPEngine();
        StopMediaEngine();
        GetBizCallFactory()->SetGlobals(THolder<IGlobals>());
    }
    bool Started() const { return sipStarted_ && mediaStarted_; }
    // Enters the line as a registration would (under its address of record).
    void Register(const std::string& key, THolder<ISIPLine> line)
    {
        LineRegistry().Set(key, line);
        keys_.push_back(key);
    }

private:
    bool sipStarted_ = false;
    bool mediaStarted_ = false;
    std::vector<std::string> keys_;
};

// Every event as a short text ("Ringing", "Ended 8", "DTMF 2 5", "NewCall alice"), with the call.
class EventLog {
public:
    void Add(const std::string& text, THolder<ICall> call)
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(text);
        if (!call.IsNullOrInvalid())
            lastCall_ = call;
        if (!IsDialogThread())
            offDialogThread_ = true;
        changed_.notify_all();
    }
    // Waits until an event equal to `text` has arrived (the limit only ends a failing test).
    bool WaitFor(const std::string& text, int count = 1, int seconds = 60)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(seconds), [&] {
            int seen = 0;
            for (const auto& e : events_)
                seen += e == text;
            return seen >= count;
        });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.clear();
    }
    THolder<ICall> LastCall()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return lastCall_;
    }
    bool AllOnDialogThread()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return !offDialogThread_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    THolder<ICall> lastCall_;
    bool offDialogThread_ = false;
};

class RecordingCallListener : public enginetest::TestCallListener {
public:
    explicit RecordingCallListener(EventLog& log) : log_(log) {}
    void OnCalling(THolder<ICall> call) override { log_.Add("Calling", call); }
    void OnRinging(THolder<ICall> call) override
    {
        log_.Add("Ringing", call);
        if (onRinging)
            onRinging(call);
    }
    void OnEstablished(THolder<ICall> call) override { log_.Add("Established", call); }
    void OnLocalHold(THolder<ICall> call) override { log_.Add("LocalHold", call); }
    void OnHeld(THolder<ICall> call) override { log_.Add("Held", call); }
    void OnEnded(THolder<ICall> call) override { log_.Add("Ended " + std::to_string(call->GetState()), call); }
    void OnFailed(THolder<ICall> call, int kind, int code, const char*) override
    {
        log_.Add("Failed " + std::to_string(kind) + " " + std::to_string(code), call);
    }
    void OnDTMF(THolder<ICall> call, int mode, int event, int) override
    {
        log_.Add("DTMF " + std::to_string(mode) + " " + std::to_string(event), call);
    }
    void OnCallInfoChanged(THolder<ICall> call) override { log_.Add("InfoChanged", call); }
    // Runs on the dialog thread inside OnRinging (a channel that refuses the call at once).
    std::function<void(THolder<ICall>)> onRinging;

private:
    EventLog& log_;
};

class RecordingLineListener : public enginetest::TestLineListener {
public:
    RecordingLineListener(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    void OnNewCall(THolder<ILine>, THolder<ICall> call) override { log_.Add("NewCall " + name_, call); }

private:
    EventLog& log_;
    std::string name_;
};

// Runs `work` on the dialog thread and hands back its result.
template <class Work>
auto OnDialogThread(Work work) -> decltype(work())
{
    std::promise<decltype(work())> result;
    auto future = result.get_future();
    if (Stack* stack = CurrentStack())
        stack->Post(std::function<void()>([&] { result.set_value(work()); }));
    else
        result.set_value(decltype(work())());
    return future.get();
}

inline LineParams LineFor(const std::string& user)
{
    LineParams p;
    p.displayName = "Velmar Test";
    p.user = user;
    p.authId = user;
    p.authPassword = "secret";
    p.domain = "127.0.0.1";
    p.registrationTime = 120;
    return p;
}

inline THolder<ILine> MakeLine(EventLog& log, const std::string& user, THolder<RecordingCallListener> calls)
{
    THolder<ILine> line;
    GetBizCallFactory()->CreateLine(&line, THolder<ILineListener>(new RecordingLineListener(log, user)),
                                    THolder<ICallListener>(calls.Get()));
    if (!line.IsNullOrInvalid())
        line->SetParams(LineFor(user));
    return line;
}

inline THolder<ISIPLine> SipLineOf(const THolder<ILine>& line)
{
    return THolder<ISIPLine>(line.IsNullOrInvalid() ? nullptr : dynamic_cast<ISIPLine*>(line.Get()));
}

} // namespace calltest
