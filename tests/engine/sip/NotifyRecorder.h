/*
 * Each callback of the line listener becomes one short text that goes into the public log, with no
 * call attached, so a test can wait for a text and compare the whole list in arrival order.
 * MakeLine passes the recorder to the factory as the line's listener.
 */
#pragma once

// A line listener that writes down, as short texts in the order they came, the events that NOTIFYs and
// subscriptions raise, and the registration's outcome.

#include "CallTestEngine.h"

#include "engine/api/IBizCallFactory.h"
#include "engine/api/PresenceTuple.h"
#include "engine/api/TunnelRecord.h"
#include "engine/EngineTestObjects.h"

#include <string>

namespace notifytest {

using MTObjects::THolder;

class NotifyRecorder : public enginetest::TestLineListener {
public:
    void OnRegistered(THolder<ILine>) override { Add("Registered"); }
    void OnRegistrationFailed(THolder<ILine>, int code) override { Add("Unregistered " + std::to_string(code)); }
    void OnMakeCallRequest(const char* source, const char* destination) override
    {
        Add(std::string("MakeCall ") + source + " -> " + destination);
    }
    void OnMessageWaiting(int newCount, int oldCount) override
    {
        Add("MWI " + std::to_string(newCount) + "/" + std::to_string(oldCount));
    }
    // "Tuple <id> away=<n> open=<n> seq=<n> ts=<n> note=<..> contact=<..> [ name=value ... ]".
    void OnPresenceTuple(const PresenceTuple* t) override
    {
        std::string text = "Tuple " + t->id + " away=" + std::to_string(t->away) + " open=" + std::to_string(t->open)
            + " seq=" + std::to_string(t->sequence) + " ts=" + std::to_string(t->timestamp) + " note=" + t->note
            + " contact=" + t->contact + " [";
        // Attributes follow the closing note and contact in the container's iteration order; a
        // tuple without attributes ends in "[ ]".
        for (const auto& [name, value] : t->attributes)
            text += " " + name + "=" + value;
        Add(text + " ]");
    }
    void OnPresenceUpdateDone() override { Add("Done"); }
    void OnSubscriptionTerminated(const char* user) override { Add(std::string("Terminated ") + user); }
    // "TunnelInfo <user> <contact host>:<port> command=<n> state=<n> status=<n> extra=<..>".
    void OnTunnelInfo(const TunnelRecord* t) override { Add("TunnelInfo " + Describe(*t)); }
    void OnTunnelTerminated(const TunnelRecord* t) override { Add("TunnelTerminated " + Describe(*t)); }

    // OnTunnelInfo and OnTunnelTerminated share this text, so the two differ only in their prefix.
    static std::string Describe(const TunnelRecord& t)
    {
        return t.user + " " + t.contactHost + ":" + std::to_string(t.port) + " command=" + std::to_string(t.command)
            + " state=" + std::to_string(t.state) + " status=" + std::to_string(t.status) + " extra=" + t.extra;
    }

    // Public so tests call WaitFor, Events or Clear on it directly.
    calltest::EventLog log;

private:
    // The empty call leaves the log's last call as it was; the log still notes whether the event
    // came off the dialog thread.
    void Add(const std::string& text) { log.Add(text, THolder<ICall>()); }
};

inline THolder<ILine> MakeLine(THolder<NotifyRecorder> listener, const LineParams& params)
{
    THolder<ILine> line;
    // No call listener is given, so the line only reports line events here.
    GetBizCallFactory()->CreateLine(&line, THolder<ILineListener>(listener.Get()), {});
    // A failed creation comes back as it is, with no parameters set.
    if (!line.IsNullOrInvalid())
        line->SetParams(params);
    return line;
}

} // namespace notifytest
