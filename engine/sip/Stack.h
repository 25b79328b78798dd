#pragma once

#include "engine/sip/DumCommand.h"
#include "engine/sip/MasterProfile.h"
#include "engine/sip/Sofia.h"
#include "engine/sip/StackSettings.h"
#include "engine/sip/TickDeferral.h"
#include "engine/sip/TlsTrustFolder.h"
#include "platform/OwnedThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Posts to the dialog thread from a thread that may outlive the stack (a name look-up): once the stack
// stops, what is posted is destroyed unrun.
class DialogPoster {
public:
    explicit DialogPoster(Stack& stack) : stack_(&stack) {}
    void Post(std::function<void()> work);
    // The stack stops: later posts go nowhere. Returns once no post is under way.
    void Detach();

private:
    std::mutex lock_;
    Stack* stack_;
};

// The SIP stack of the engine: sofia-sip's user agent with its UDP, TCP and TLS transports, run by one
// thread, the dialog thread, which owns every socket, timer, transaction and dialog. Every nua call is
// made on that thread; other threads post commands to it.
class Stack {
public:
    // Builds the transports and starts the dialog thread. nullptr when any step fails; the failure is
    // logged and everything built so far is gone again.
    static std::unique_ptr<Stack> Start(const StackSettings& settings);
    // Stops and joins the dialog thread (when Stop has not already).
    ~Stack();
    // Runs the stop on the dialog thread and joins it: afterwards nothing of the stack runs any more.
    void Stop();

    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    bool IsDialogThread() const { return std::this_thread::get_id() == dialogThreadId_; }
    // Whether the calling thread is the dialog thread of a stack, told without reaching the stack: also
    // right while it stops.
    static bool OnDialogThread();
    std::thread::id DialogThreadId() const { return dialogThreadId_; }

    // Runs the command on the dialog thread after everything posted before it. A command posted after the
    // stop has begun, or still queued when it ends, is destroyed unrun.
    void Post(std::unique_ptr<DumCommand> command);
    // Runs the command on the dialog thread no earlier than `milliseconds` from now.
    void PostDelayed(std::unique_ptr<DumCommand> command, unsigned milliseconds);
    // Convenience: posts a function, at once or after the delay.
    void Post(std::function<void()> work);
    void PostDelayed(std::function<void()> work, unsigned milliseconds);
    // For threads that may still run when the stack is gone.
    std::shared_ptr<DialogPoster> Poster() const { return poster_; }

    // Dialog thread only.
    nua_t* Nua() const { return nua_; }
    su_root_t* Root() const { return root_; }
    const MasterProfile& Profile() const { return profile_; }
    // Handlers of requests that start something; asked in the order added. Dialog thread only.
    void AddIncomingHandler(NuaIncomingHandler* handler) { incoming_.push_back(handler); }
    // Runs on the dialog thread when the stop begins, before the user agent shuts down: owners of handles
    // let go of them there. Added before the stop begins.
    void AddShutdownHook(std::function<void()> hook);

    // For tests: called on the dialog thread with each SIP port the system chose, just before the stack
    // binds it (a test takes it there, as another process might). Empty: none.
    static void SetChosenPortHook(std::function<void(int)> hook);

    // Ports the transports listen on (chosen at start when the settings name none).
    int SipPort() const { return sipPort_; }
    int TlsPort() const { return tlsPort_; }
    // The local address that requests towards this host leave from: the bind address, or the address the
    // system routes by when the stack listens on every address.
    std::string LocalAddressTowards(const std::string& host) const;
    const StackSettings& Settings() const { return settings_; }
    // Refuses an incoming REFER (603): no transfer is taken from the network. Dialog thread only.
    void DeclineRefer(const NuaEvent& event);

private:
    explicit Stack(const StackSettings& settings);

    void Run();
    bool Create();
    bool ChoosePorts();
    // The user agent on the chosen ports; false when they are taken.
    bool CreateAgent();
    void Destroy();
    void DrainQueue();
    void BeginShutdown();
    void ArmTimer(std::unique_ptr<DumCommand> command, unsigned milliseconds);
    void OnTimer(su_timer_t* timer);
    void OnEvent(const NuaEvent& event, NuaHandleOwner* owner);
    void AnswerUnhandled(const NuaEvent& event);
    void LogStartFailure();
    // The stop's wake-up: marks the stop and wakes the dialog thread, which then shuts the user agent down.
    void WakeForStop();

    static void EventCallback(nua_event_t event, int status, const char* phrase, nua_t* nua, Stack* self,
        nua_handle_t* handle, NuaHandleOwner* owner, const sip_t* sip, tagi_t tags[]);
    static int WakeCallback(Stack* self, su_wait_t* wait, su_wakeup_arg_t* arg);
    static void TimerCallback(Stack* self, su_timer_t* timer, su_timer_arg_t* arg);

    StackSettings settings_;
    MasterProfile profile_;
    std::unique_ptr<TlsTrustFolder> trust_;
    bool tlsArmed_ = false;

    std::shared_ptr<DialogPoster> poster_;
    platform::OwnedThread thread_{"vt-sip"};
    std::thread::id dialogThreadId_;
    su_root_t* root_ = nullptr;
    nua_t* nua_ = nullptr;
    int wakeFd_ = -1;
    int wakeIndex_ = -1;
    TickDeferral deferral_;

    std::mutex lock_;
    std::condition_variable started_;
    bool startDone_ = false;
    bool startOk_ = false;
    bool stopping_ = false;
    bool shutdownSent_ = false;
    std::deque<std::unique_ptr<DumCommand>> queue_;
    std::vector<std::function<void()>> shutdownHooks_;
    int sipPort_ = 0;
    int tlsPort_ = 0;

    // A delayed command and when it is due by the monotonic clock: the library's timers follow the wall clock,
    // which may be set forward while they run.
    struct PendingTimer {
        std::unique_ptr<DumCommand> command;
        std::chrono::steady_clock::time_point due;
    };
    // Dialog thread only.
    std::map<su_timer_t*, PendingTimer> timers_;
    std::vector<NuaIncomingHandler*> incoming_;
};
