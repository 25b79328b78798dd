/*
 * Test doubles that let CCallBridge run without a real Skype client or PBX engine. Every fake call
 * writes each action the bridge asks of it into one shared Journal, as "skype <id> <action>" or
 * "pbx <number> <action>". The test then checks the order and content of those lines, or waits for
 * a line that another thread adds. FakeSkypeRoot and FakePbxLine create the fake calls, keep them
 * in `started` and `made`, and run the onStart and onMakeCall hooks before returning. This lets a
 * test feed events back into the bridge while it is still creating a call. FakeSkypeSide collects
 * the state reports, and FakeSlaves supplies the channel names the master sees.
 */
#pragma once

// Stand-ins for the two legs of a bridged call and the channel around the bridge: they record what the
// bridge asks of them, and let a test deliver events at the awkward moments the real ones can.

#include "channel/bridge/CallBridge.h"
#include "channel/pbx/IPbxCallPlacer.h"
#include "channel/skype/ICallBridgeSkypeSide.h"
#include "channel/state/ISlaveChannels.h"
#include "channel/audio/SoundBridges.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace bridge_test {

// What happened to the calls, in order: "skype 7 Answer", "pbx 1 Hangup 480" and the like.
class Journal {
public:
    // The notify happens after the scope releases the lock, so woken waiters do not block at once
    // on the mutex. notify_all is used because several threads may be waiting for different
    // entries.
    void add(const std::string& entry)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.push_back(entry);
        }
        m_changed.notify_all();
    }
    // Returns a copy taken under the lock, so a caller can loop over it while fakes on other
    // threads keep adding.
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Only an exact match counts; use starting() for a prefix.
    bool contains(const std::string& entry) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_entries)
            if (e == entry)
                return true;
        return false;
    }
    // Entries that start with `prefix`.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> found;
        for (const auto& e : m_entries)
            if (e.starts_with(prefix))
                found.push_back(e);
        return found;
    }
    // Waits (a minute at most: only a broken bridge waits it out) until the entry is there.
    bool waitFor(const std::string& entry)
    {
        // The predicate is checked again on every notify and on spurious wakeups. It returns false
        // only when the minute runs out without the entry appearing.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] {
            for (const auto& e : m_entries)
                if (e == entry)
                    return true;
            return false;
        });
    }
    // Sends no notify, so a thread already in waitFor keeps waiting for an entry added later.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

// A Skype call whose state and end reason the test sets, possibly while the bridge reads them from
// another thread. Those two fields are the ones behind the mutex. Every action it performs is only
// recorded in the journal.
class FakeSkypeCall : public ISkypeCall {
public:
    FakeSkypeCall(Journal& journal, long id, std::string peer, long kind, long state)
        : m_journal(journal), m_id(id), m_peer(std::move(peer)), m_kind(kind), m_state(state)
    {
    }

    bool IsObjectValid() const override { return true; }

    long GetCallId() override { return m_id; }
    std::string GetPeerName() override { return m_peer; }
    std::string GetPeerDisplayName() override { return m_display; }
    long GetCallKind() override { return m_kind; }
    // The state is copied under the lock and the hook runs after the lock is released. A hook that
    // calls setState therefore cannot deadlock on the non-recursive mutex. The raw long is cast,
    // so tests can use any status number.
    skypeproto::CallStatus GetCallState() override
    {
        long state = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            state = m_state;
        }
        if (onGetCallState)
            onGetCallState();
        return static_cast<skypeproto::CallStatus>(state);
    }
    long GetEndReason() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reason;
    }
    void Hold() override { record("Hold"); }
    void Unhold() override { record("Unhold"); }
    void HangUp() override { record("HangUp"); }
    void Answer() override { record("Answer"); }
    // The hook runs before the digit is recorded, so a hook that blocks also holds back the
    // journal entry. CallBridgeThreads relies on this.
    void SendDigit(const std::string& digit) override
    {
        if (onSendDigit)
            onSendDigit();
        record("SendDigit " + digit);
    }
    void SetInputPort(long type, const std::string& port) override
    {
        record("SetInputPort " + std::to_string(type) + " " + port);
    }
    void SetOutputPort(long type, const std::string& port) override
    {
        record("SetOutputPort " + std::to_string(type) + " " + port);
    }
    bool IsTransferAllowed(const std::string& name) override { return transferAllowed(name); }
    // For names that transferFails selects it throws and records nothing. Otherwise it logs the
    // transfer.
    void Transfer(const std::string& name) override
    {
        if (transferFails(name))
            throw SkypeException("transfer refused");
        record("Transfer " + name);
    }

    void setState(long state, long reason = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
        m_reason = reason;
    }
    void setDisplay(std::string display) { m_display = std::move(display); }

    std::function<void()> onSendDigit;
    std::function<void()> onGetCallState;
    // By default every transfer is allowed and none fails; tests replace these per call.
    std::function<bool(const std::string&)> transferAllowed = [](const std::string&) { return true; };
    std::function<bool(const std::string&)> transferFails = [](const std::string&) { return false; };

private:
    // Prefixes the entry with "skype" and the call id.
    void record(const std::string& what) { m_journal.add("skype " + std::to_string(m_id) + " " + what); }

    Journal& m_journal;
    long m_id;
    std::string m_peer;
    std::string m_display;
    long m_kind;
    std::mutex m_mutex;
    long m_state;
    long m_reason = 0;
};

// A Skype root whose StartCall can succeed, throw, or return an empty holder. The other members
// return fixed values.
class FakeSkypeRoot : public ISkypeRoot {
public:
    explicit FakeSkypeRoot(Journal& journal) : m_journal(journal) {}

    bool IsObjectValid() const override { return true; }

    std::string GetLoggedUser() override { return ""; }
    long GetProtocolVersion() override { return 8; }
    void AttachClient(long, long) override {}
    // The next call id is `nextId`; `onStart` runs before StartCall returns, as the client's first events can.
    MTObjects::THolder<ISkypeCall> StartCall(const std::string& callee, const std::string&, const std::string&,
                                             const std::string&) override
    {
        // The attempt is logged before any failure mode is applied, so even a refused or empty
        // start leaves a "root StartCall" line.
        m_journal.add("root StartCall " + callee);
        if (startFails)
            throw SkypeException("no route to the Skype network");
        if (startGivesNothing)
            return {};
        // Ids count up from nextId (100, 101, …). Kind 3 and state 0 are fixed for every started
        // call.
        MTObjects::THolder<FakeSkypeCall> call(new FakeSkypeCall(m_journal, nextId++, callee, 3, 0));
        // The call is stored before onStart runs, so a hook or another thread can already find it
        // in `started`.
        started.push_back(call);
        if (onStart)
            onStart(call);
        return MTObjects::THolder<ISkypeCall>(call);
    }
    MTObjects::THolder<ISkypeProfile> GetUserProfile() override { return {}; }
    MTObjects::THolder<ISkypeClient> GetClientProgram() override { return {}; }
    std::vector<MTObjects::THolder<ISkypeCall>> GetActiveCalls() override { return {}; }
    unsigned long Advise(ISkypeEventSink*) override { return 1; }
    bool Unadvise(unsigned long) override { return true; }

    long nextId = 100;
    bool startFails = false;
    bool startGivesNothing = false;
    std::function<void(const MTObjects::THolder<FakeSkypeCall>&)> onStart;
    std::vector<MTObjects::THolder<FakeSkypeCall>> started;

private:
    Journal& m_journal;
};

// A PBX call whose state and sound objects sit behind a mutex, because the bridge and the test's
// threads touch them at once. Each action it takes is logged as "pbx <number> …".
class FakePbxCall : public ICall {
public:
    FakePbxCall(Journal& journal, int number, int state, CallInfo info)
        : m_journal(journal), m_number(number), m_state(state), m_info(std::move(info))
    {
    }

    bool IsObjectValid() const override { return true; }

    bool Answer() override { return record("Answer"); }
    bool Hangup(int sipCode) override { return record("Hangup " + std::to_string(sipCode)); }
    bool Hold() override { return record("Hold"); }
    bool Unhold() override { return record("Unhold"); }
    bool SendDTMF(int event, int ms, int modes) override
    {
        return record("SendDTMF " + std::to_string(event) + " " + std::to_string(ms) + " " + std::to_string(modes));
    }
    int GetState() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state;
    }
    void SetState(int state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
    }
    // m_info is set only by the constructor, so it is copied without the lock.
    void GetCallInfo(CallInfo* out) override { *out = m_info; }
    void SetSoundPlayer(MTObjects::THolder<ISoundPlayer> player) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_player = std::move(player);
    }
    void GetSoundPlayer(MTObjects::THolder<ISoundPlayer>* out) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *out = m_player;
    }
    void SetSoundCapture(MTObjects::THolder<ISoundCapture> capture) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_capture = std::move(capture);
    }
    void GetSoundCapture(MTObjects::THolder<ISoundCapture>* out) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *out = m_capture;
    }

    // Nothing below is used by the bridge.
    void SetCaptureMuted(int) override {}
    void SetPlayerMuted(int) override {}
    bool IsCaptureMuted() override { return false; }
    bool IsPlayerMuted() override { return false; }
    bool Redirect(const char*) override { return false; }
    bool SendRecordRequest(bool) override { return false; }
    void SetAudioTap(MTObjects::THolder<IAudioTap>) override {}
    void GetAudioTap(MTObjects::THolder<IAudioTap>*) override {}
    bool IsCapable(int) override { return false; }
    bool Transfer(const char*) override { return false; }
    bool TransferTo(MTObjects::THolder<ICall>) override { return false; }
    void GetLine(MTObjects::THolder<ILine>*) override {}
    bool IsHangingUp() override { return false; }
    void GetListener(MTObjects::THolder<ICallListener>*) override {}
    void SetListener(MTObjects::THolder<ICallListener>) override {}
    int GetCaptureVolume() override { return 0; }
    int GetPlayerVolume() override { return 0; }
    void SetCaptureVolume(int) override {}
    void SetPlayerVolume(int) override {}
    void SetCallObserver(ICallObserver*) override {}
    bool SendAttachedData(MTObjects::THolder<IAttachedData>) override { return false; }
    bool SendAttachedItem(const char*, const char*) override { return false; }
    void SetInbandDTMFDetection(int) override {}

    int number() const { return m_number; }

private:
    // Always returns true, so every logged PBX action reports success to the bridge.
    bool record(const std::string& what)
    {
        m_journal.add("pbx " + std::to_string(m_number) + " " + what);
        return true;
    }

    Journal& m_journal;
    int m_number;
    std::mutex m_mutex;
    int m_state;
    CallInfo m_info;
    MTObjects::THolder<ISoundPlayer> m_player;
    MTObjects::THolder<ISoundCapture> m_capture;
};

// The channel's Skype side: the accepted user, the master flag and every state report.
class FakeSkypeSide : public ICallBridgeSkypeSide {
public:
    // The root is created here and exposed as `root`, so a test can change startFails or onStart
    // on the same object the bridge uses.
    explicit FakeSkypeSide(Journal& journal) : root(new FakeSkypeRoot(journal)) {}

    MTObjects::THolder<ISkypeRoot> skypeRoot() override { return MTObjects::THolder<ISkypeRoot>(root); }
    // Copies the user and returns true only when it is non-empty. Clearing `user` makes the
    // channel have no accepted user.
    bool acceptedUser(std::string* out) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *out = user;
        return !user.empty();
    }
    bool isMaster() override { return master; }
    void setState(std::uint32_t code, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Records "code" or "code text"; a null text gives the code alone, the same shape that the
        // test's state() helper builds.
        states.push_back(std::to_string(code) + (text ? std::string(" ") + text : std::string()));
    }
    void refreshBalance() override {}

    std::vector<std::string> reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return states;
    }

    MTObjects::THolder<FakeSkypeRoot> root;
    // Tests expect this name as the destination of makeCall and in the talk reports.
    std::string user = "chan.user07";
    bool master = false;

private:
    std::mutex m_mutex;
    std::vector<std::string> states;
};

// The PBX line: makeCall gives calls numbered from 1; `onMakeCall` runs before makeCall returns, as the
// engine's dialog thread can report on the new call before then.
class FakePbxLine : public IPbxCallPlacer {
public:
    explicit FakePbxLine(Journal& journal) : m_journal(journal) {}

    // The arguments are logged before the registration check, so an unregistered line still leaves
    // a makeCall line but returns an empty holder. Otherwise the call is numbered from `next` and
    // gets state CallStateNew, the destination as remoteUser, and its sound bridges. It is stored
    // in `made` before onMakeCall runs.
    MTObjects::THolder<ICall> makeCall(const std::string& callerUser, const std::string& callerDisplayName,
                                       const std::string& destination) override
    {
        m_journal.add("line makeCall " + callerUser + " " + callerDisplayName + " " + destination);
        if (!registered)
            return {};
        CallInfo info;
        info.remoteUser = destination;
        MTObjects::THolder<FakePbxCall> call(new FakePbxCall(m_journal, next++, CallStateNew, info));
        attachSoundBridges(*call);
        made.push_back(call);
        if (onMakeCall)
            onMakeCall(call);
        return MTObjects::THolder<ICall>(call);
    }

    bool registered = true;
    int next = 1;
    std::vector<MTObjects::THolder<FakePbxCall>> made;
    std::function<void(const MTObjects::THolder<FakePbxCall>&)> onMakeCall;

private:
    Journal& m_journal;
};

class FakeSlaves : public ISlaveChannels {
public:
    // Keeps the order of `names` and drops every entry equal to `own`. A master whose only listed
    // channel is itself therefore gets an empty list.
    std::vector<std::string> listExcept(const std::string& own) override
    {
        std::vector<std::string> others;
        for (const auto& name : names)
            if (name != own)
                others.push_back(name);
        return others;
    }
    // Appends each name it is given, duplicates included, so tests can check exactly which slave
    // was marked.
    void markBusy(const std::string& name) override { busy.push_back(name); }

    std::vector<std::string> names;
    std::vector<std::string> busy;
};

} // namespace bridge_test
