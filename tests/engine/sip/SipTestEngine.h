#pragma once

// A running SIP engine for the tests, its settings, and a line listener that records what it hears.

#include "engine/sip/DialogThread.h"
#include "engine/api/IBizCallFactory.h"
#include "engine/api/IGlobals.h"
#include "engine/api/ILine.h"
#include "engine/api/ILineListener.h"
#include "engine/api/LineParams.h"
#include "engine/sip/SIPEngine.h"
#include "engine/EngineTestObjects.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace siptest {

class SipTestSettings : public IGlobals {
public:
    SipTestSettings(int port, bool secure, std::string caPath, std::string bindAddress = "127.0.0.1")
        : port_(port), secure_(secure), caPath_(std::move(caPath)), bindAddress_(std::move(bindAddress))
    {
    }
    bool IsObjectValid() const override { return true; }
    std::string GetStunServer() override { return {}; }
    int GetLocalSipPort() override { return port_; }
    int GetRTPFirstPort() override { return 0; }
    int GetRTPLastPort() override { return 0; }
    std::string GetCAPath() override { return caPath_; }
    bool AllowSecure() override { return secure_; }
    std::string GetKeyPass() override { return {}; }
    std::string GetBindAddress() override { return bindAddress_; }

private:
    int port_;
    bool secure_;
    std::string caPath_;
    std::string bindAddress_;
};

// Starts the SIP engine with these settings; stops it when it goes.
class EngineRun {
public:
    // An empty `bindAddress` listens on every local address.
    EngineRun(int port, bool secure = false, std::string caPath = {}, std::string bindAddress = "127.0.0.1")
    {
        GetBizCallFactory()->SetGlobals(
            MTObjects::THolder<IGlobals>(new SipTestSettings(port, secure, caPath, std::move(bindAddress))));
        started_ = StartSIPEngine();
    }
    ~EngineRun()
    {
        StopSIPEngine();
        GetBizCallFactory()->SetGlobals(MTObjects::THolder<IGlobals>());
    }
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

struct LineEvent {
    enum Kind { Registered, Failed, Contacts } kind;
    int value = 0; // the code of a failure, whether several contacts were listed
    std::chrono::steady_clock::time_point when;
    bool onDialogThread = false;
};

class RecordingLineListener : public enginetest::TestLineListener {
public:
    void OnRegistered(MTObjects::THolder<ILine>) override { Add(LineEvent::Registered, 0); }
    void OnRegistrationFailed(MTObjects::THolder<ILine>, int code) override { Add(LineEvent::Failed, code); }
    void OnRegistrationContacts(MTObjects::THolder<ILine>, bool several) override { Add(LineEvent::Contacts, several); }

    // Waits until at least `count` events have arrived (or the guard time has passed); returns them.
    std::vector<LineEvent> WaitFor(size_t count, int seconds = 30)
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(seconds), [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<LineEvent> Events()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    void Add(LineEvent::Kind kind, int value);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<LineEvent> events_;
};

// "R", "F503", "C0": a compact form of the events for comparisons; MakeLine: a line from the engine context.

inline void RecordingLineListener::Add(LineEvent::Kind kind, int value)
{
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({kind, value, std::chrono::steady_clock::now(), IsDialogThread()});
    changed_.notify_all();
}

inline std::vector<std::string> Describe(const std::vector<LineEvent>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events) {
        switch (e.kind) {
        case LineEvent::Registered:
            out.push_back("R");
            break;
        case LineEvent::Failed:
            out.push_back("F" + std::to_string(e.value));
            break;
        case LineEvent::Contacts:
            out.push_back("C" + std::to_string(e.value));
            break;
        }
    }
    return out;
}

// The test account alice/secret of 127.0.0.1 with a registrar at `registrarPort` (0: no outbound proxy).
inline LineParams TestAccount(int registrarPort, int transport = kSipTransportUdp, const std::string& password = "secret")
{
    LineParams p;
    p.displayName = "Velmar Test";
    p.user = "alice";
    p.authId = "alice";
    p.authPassword = password;
    p.domain = "127.0.0.1";
    if (registrarPort)
        p.proxy = "127.0.0.1:" + std::to_string(registrarPort);
    p.transport = transport;
    p.registrationTime = 120;
    return p;
}

inline MTObjects::THolder<ILine> MakeLine(MTObjects::THolder<RecordingLineListener> listener)
{
    MTObjects::THolder<ILine> line;
    GetBizCallFactory()->CreateLine(&line, MTObjects::THolder<ILineListener>(listener.Get()), {});
    return line;
}


} // namespace siptest
