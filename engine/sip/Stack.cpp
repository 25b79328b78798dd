#include "engine/sip/Stack.h"

#include "engine/sip/BackgroundLookup.h"
#include "engine/sip/BrokenStreams.h"

#include "common/HostResolve.h"

#include "engine/sip/SipLog.h"
#include "engine/sip/SipSocketLookup.h"
#include "engine/sip/TlsNameCheck.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VT_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_LSAN 1
#endif
#endif
#ifdef VT_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const char* const kStackLog = ".\\SIPStack";

class FunctionCommand : public DumCommand {
public:
    explicit FunctionCommand(std::function<void()> work) : work_(std::move(work)) {}
    void executeCommand() override { work_(); }

private:
    std::function<void()> work_;
};

class ArmTimerCommand : public DumCommand {
public:
    ArmTimerCommand(std::function<void(std::unique_ptr<DumCommand>, unsigned)> arm,
        std::unique_ptr<DumCommand> command, unsigned milliseconds)
        : arm_(std::move(arm)), command_(std::move(command)), milliseconds_(milliseconds) {}
    void executeCommand() override { arm_(std::move(command_), milliseconds_); }

private:
    std::function<void(std::unique_ptr<DumCommand>, unsigned)> arm_;
    std::unique_ptr<DumCommand> command_;
    unsigned milliseconds_;
};

std::string urlHost(const std::string& bindAddress)
{
    if (bindAddress.empty())
        return "*";
    if (bindAddress.find(':') != std::string::npos && bindAddress.front() != '[')
        return "[" + bindAddress + "]";
    return bindAddress;
}

std::string logAddress(const StackSettings& s) { return (s.bindAddress.empty() ? "0.0.0.0" : s.bindAddress) + ":"; }

// Whether a socket of this type can bind the address and port right now.
bool canBindTo(int fd, const std::string& bindAddress, int port)
{
    sockaddr_storage ss {};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (bindAddress.empty()) {
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET, bindAddress.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, bindAddress.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        return false;
    }
    return bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
}

bool canBind(const std::string& bindAddress, int port, int type)
{
    if (port <= 0)
        return true;
    int fd = socket(bindAddress.find(':') != std::string::npos ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool ok = canBindTo(fd, bindAddress, port);
    close(fd);
    return ok;
}

// A port that the system gives out now, free for TCP (and UDP too when asked).
int systemChosenPort(const std::string& bindAddress, bool alsoUdp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = socket(bindAddress.find(':') != std::string::npos ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_storage ss {};
        socklen_t len = sizeof ss;
        int port = 0;
        if (canBindTo(fd, bindAddress, 0) && getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
            port = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                                 : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        close(fd);
        if (port > 0 && (!alsoUdp || canBind(bindAddress, port, SOCK_DGRAM)))
            return port;
    }
    return 0;
}

// A failing nua_create (say, a port another process takes between our check and the library's own bind)
// keeps the reference it took to the root's event port, so the port outlives su_root_destroy. Nothing can
// release it: LeakSanitizer is told that it is kept on purpose.
void keepPortOfFailedAgent([[maybe_unused]] su_root_t* root)
{
#ifdef VT_LSAN
    if (_su_task_r task = su_root_task(root); task && task->sut_port)
        __lsan_ignore_object(task->sut_port);
#endif
}

thread_local bool onDialogThread = false;

// How many times a port that the system chose and another process took first is chosen again.
constexpr int kChoicesAgain = 3;

std::mutex chosenPortHookLock;
std::function<void(int)> chosenPortHook;

void initSofiaOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A peer that drops a TCP or TLS connection must not end the process.
        signal(SIGPIPE, SIG_IGN);
        su_init();
        InstallSofiaLogBridge();
    });
}

} // namespace

std::unique_ptr<Stack> Stack::Start(const StackSettings& settings)
{
    initSofiaOnce();
    std::unique_ptr<Stack> stack(new Stack(settings));
    if (settings.allowSecure) {
        std::string error;
        stack->trust_ = TlsTrustFolder::Create(settings.caPath, error);
        if (!stack->trust_) {
            SipLog(SipLogMask::StackError, kStackLog, 167,
                "Unable to initialize SIPS layer using path '" + settings.caPath + "'");
            return nullptr;
        }
        TlsNameCheck::Arm();
        stack->tlsArmed_ = true;
    }

    stack->thread_.startOrThrow([s = stack.get()](std::stop_token) { s->Run(); },
        [s = stack.get()] { s->WakeForStop(); });
    std::unique_lock<std::mutex> guard(stack->lock_);
    stack->started_.wait(guard, [&] { return stack->startDone_; });
    bool ok = stack->startOk_;
    guard.unlock();
    if (!ok)
        return nullptr; // the destructor joins the thread, which has already ended
    return stack;
}

Stack::Stack(const StackSettings& settings)
    : settings_(settings), profile_(MasterProfile::Default()), poster_(std::make_shared<DialogPoster>(*this))
{
}

void DialogPoster::Post(std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (stack_)
        stack_->Post(std::move(work));
}

void DialogPoster::Detach()
{
    std::lock_guard<std::mutex> guard(lock_);
    stack_ = nullptr;
}

Stack::~Stack() { Stop(); }

bool Stack::OnDialogThread() { return onDialogThread; }

void Stack::WakeForStop()
{
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void Stack::Stop()
{
    poster_->Detach();
    thread_.stop();
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (wakeFd_ >= 0) {
            close(wakeFd_);
            wakeFd_ = -1;
        }
    }
    if (tlsArmed_) {
        TlsNameCheck::Disarm();
        tlsArmed_ = false;
    }
}

void Stack::Run()
{
    dialogThreadId_ = std::this_thread::get_id();
    onDialogThread = true;
    bool ok = Create();
    {
        std::lock_guard<std::mutex> guard(lock_);
        startDone_ = true;
        startOk_ = ok;
    }
    started_.notify_all();
    if (ok)
        su_root_run(root_);
    Destroy();
}

bool Stack::Create()
{
    root_ = su_root_create(this);
    if (!root_) {
        SipLog(SipLogMask::StackError, kStackLog, 179, "Unable to initialize SIP stack");
        return false;
    }
    su_root_threading(root_, 0);

    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    su_wait_t wait[1] = {SU_WAIT_INIT};
    if (wakeFd_ < 0 || su_wait_create(wait, wakeFd_, SU_WAIT_IN) != 0
        || (wakeIndex_ = su_root_register(root_, wait, WakeCallback, nullptr, 0)) < 0) {
        SipLog(SipLogMask::StackError, kStackLog, 179, "Unable to initialize SIP stack");
        return false;
    }
    WatchTlsReads(root_);
    if (!deferral_.Start(root_)) {
        SipLog(SipLogMask::StackError, kStackLog, 179, "Unable to initialize SIP stack");
        return false;
    }

    // With no port configured the system chooses, for TLS too (rather than port 1). Another process may
    // take such a port before the user agent binds it: then the system chooses again, a few times. A
    // configured port that is taken fails the start.
    const bool systemChooses = settings_.localPort <= 0;
    for (int choice = 0;; ++choice) {
        if (!ChoosePorts()) {
            SipLog(SipLogMask::StackError, kStackLog, 179, "Unable to initialize SIP stack");
            return false;
        }
        if (CreateAgent())
            return true;
        if (!systemChooses || choice >= kChoicesAgain) {
            LogStartFailure();
            return false;
        }
    }
}

// The ports are chosen before the user agent starts so that the lines know what to write in their contacts.
bool Stack::ChoosePorts()
{
    const bool secure = trust_ != nullptr;
    sipPort_ = settings_.localPort > 0 ? settings_.localPort : systemChosenPort(settings_.bindAddress, true);
    tlsPort_ = !secure ? 0 : settings_.localPort > 0 ? settings_.localPort + 1 : systemChosenPort(settings_.bindAddress, false);
    return sipPort_ > 0 && (!secure || tlsPort_ > 0);
}

bool Stack::CreateAgent()
{
    const bool secure = trust_ != nullptr;
    // A port in use makes the user agent refuse to start, and sofia-sip leaks on that path: find out first.
    if (!canBind(settings_.bindAddress, sipPort_, SOCK_DGRAM) || !canBind(settings_.bindAddress, sipPort_, SOCK_STREAM)
        || (secure && !canBind(settings_.bindAddress, tlsPort_, SOCK_STREAM)))
        return false;
    const std::string host = urlHost(settings_.bindAddress);
    const std::string url = "sip:" + host + ":" + std::to_string(sipPort_);
    const std::string sipsUrl = "sips:" + host + ":" + std::to_string(tlsPort_);
    // sofia-sip sends the first NOTIFY of a REFER that starts a dialog before the application can answer
    // it, so such a REFER is refused (405) by the stack itself; only a call's own handle allows REFER,
    // which the call then declines.
    const std::string allow = profile_.AllowHeaderOutsideCalls();
    const std::string supported = profile_.SupportedHeader();
    const std::string events = profile_.AllowEventsHeader();
    if (settings_.localPort <= 0) {
        std::lock_guard<std::mutex> guard(chosenPortHookLock);
        if (chosenPortHook)
            chosenPortHook(sipPort_);
    }

    nua_ = nua_create(root_, EventCallback, this,
        NUTAG_URL(url.c_str()),
        TAG_IF(secure, NUTAG_SIPS_URL(sipsUrl.c_str())),
        TAG_IF(secure, NUTAG_CERTIFICATE_DIR(secure ? trust_->Path().c_str() : "")),
        TAG_IF(secure, TPTAG_TLS_VERIFY_POLICY(TPTLS_VERIFY_OUT)),
        TPTAG_UDP_RMEM(65536), TPTAG_UDP_WMEM(65536),
        // A TCP or TLS message that stays incomplete this long ends its connection (BrokenStreams.h).
        TPTAG_TIMEOUT(IncompleteMessageLimitMs()),
        NTATAG_RPORT(1), NTATAG_TCP_RPORT(1), NTATAG_TLS_RPORT(1),
        SIPTAG_ALLOW_STR(allow.c_str()),
        SIPTAG_SUPPORTED_STR(supported.c_str()),
        NUTAG_SESSION_TIMER(0),
        NUTAG_ENABLEMESSAGE(0),
        NUTAG_MEDIA_ENABLE(0),
        NUTAG_AUTOALERT(0), NUTAG_AUTOANSWER(0),
        NUTAG_APPL_METHOD("INFO"), NUTAG_APPL_METHOD("NOTIFY"),
        // The events our subscriptions take NOTIFYs of. The stack would accept a SUBSCRIBE of an allowed
        // event by itself: the engine answers them, and refuses them (489), as it serves no subscriptions.
        NUTAG_ALLOW_EVENTS(events.c_str()), NUTAG_APPL_METHOD("SUBSCRIBE"),
        // The engine answers REFER inside a call itself: it takes no transfer from the network.
        NUTAG_APPL_METHOD("REFER"),
        // The engine's lines decide their contacts themselves.
        NUTAG_OUTBOUND("no-natify no-options-keepalive no-validate no-outbound"),
        // The user agent's one-second tick sleeps while the stack is idle; TickDeferral keeps on time what
        // it does and the timers it arms.
        NUTAG_DEFERRABLE_TIMERS(1),
        TAG_END());
    if (!nua_) {
        keepPortOfFailedAgent(root_);
        return false;
    }
    return true;
}

void Stack::SetChosenPortHook(std::function<void(int)> hook)
{
    std::lock_guard<std::mutex> guard(chosenPortHookLock);
    chosenPortHook = std::move(hook);
}

void Stack::LogStartFailure()
{
    const int port = sipPort_;
    if (!canBind(settings_.bindAddress, port, SOCK_DGRAM)) {
        SipLog(SipLogMask::StackError, kStackLog, 195,
            "Unable to add UDP transport on '" + logAddress(settings_) + std::to_string(port) + "'");
    } else if (!canBind(settings_.bindAddress, port, SOCK_STREAM)) {
        SipLog(SipLogMask::StackError, kStackLog, 209,
            "Unable to add TCP transport on '" + logAddress(settings_) + std::to_string(port) + "'");
    } else if (trust_ && !canBind(settings_.bindAddress, tlsPort_, SOCK_STREAM)) {
        SipLog(SipLogMask::StackError, kStackLog, 224,
            "Unable to add TLS transport on '" + logAddress(settings_) + std::to_string(tlsPort_) + "'");
    } else {
        // The transports could be had: what failed is the user agent, the dialog layer over them.
        SipLog(SipLogMask::StackError, kStackLog, 283, "Unable to initialize Dialog Usage Manager");
    }
}

void Stack::Destroy()
{
    if (nua_) {
        nua_destroy(nua_);
        nua_ = nullptr;
    }
    StopWatchingTlsReads();
    for (auto& [timer, pending] : timers_)
        su_timer_destroy(timer);
    timers_.clear();
    deferral_.Stop();
    if (root_) {
        if (wakeIndex_ >= 0)
            su_root_deregister(root_, wakeIndex_);
        su_root_destroy(root_);
        root_ = nullptr;
    }
    std::deque<std::unique_ptr<DumCommand>> unrun;
    {
        std::lock_guard<std::mutex> guard(lock_);
        unrun.swap(queue_);
        stopping_ = true;
    }
}

void Stack::Post(std::unique_ptr<DumCommand> command)
{
    if (!command)
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_ || !startOk_)
            return; // destroyed unrun, outside the lock
        queue_.push_back(std::move(command));
        // Under the lock: the stop closes the descriptor.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void Stack::Post(std::function<void()> work) { Post(std::make_unique<FunctionCommand>(std::move(work))); }

void Stack::PostDelayed(std::function<void()> work, unsigned milliseconds)
{
    PostDelayed(std::make_unique<FunctionCommand>(std::move(work)), milliseconds);
}

void Stack::PostDelayed(std::unique_ptr<DumCommand> command, unsigned milliseconds)
{
    if (!command)
        return;
    Post(std::make_unique<ArmTimerCommand>(
        [this](std::unique_ptr<DumCommand> c, unsigned ms) { ArmTimer(std::move(c), ms); }, std::move(command),
        milliseconds));
}

void Stack::AddShutdownHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(lock_);
    shutdownHooks_.push_back(std::move(hook));
}

std::string Stack::LocalAddressTowards(const std::string& host) const
{
    if (!settings_.bindAddress.empty())
        return settings_.bindAddress;
    for (const sockaddr_storage& remote : resolveHostAddresses(hostWithoutBrackets(host).c_str(), AF_UNSPEC, 5060)) {
        if (const std::optional<sockaddr_storage> local = RoutedLocalAddress(remote))
            return UriHostOf(*local);
    }
    return "127.0.0.1";
}

void Stack::ArmTimer(std::unique_ptr<DumCommand> command, unsigned milliseconds)
{
    // A timer of no duration is refused by the library: the earliest is the next millisecond.
    su_timer_t* timer = su_timer_create(su_root_task(root_), std::max(1u, milliseconds));
    if (!timer)
        return;
    if (su_timer_set(timer, TimerCallback, nullptr) != 0) {
        su_timer_destroy(timer);
        return;
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    timers_[timer] = PendingTimer{std::move(command), due};
}

void Stack::OnTimer(su_timer_t* timer)
{
    auto it = timers_.find(timer);
    std::unique_ptr<DumCommand> command;
    if (it != timers_.end()) {
        // Early by the monotonic clock when the wall clock was set forward meanwhile: the rest is waited again.
        const auto left = it->second.due - std::chrono::steady_clock::now();
        if (left > std::chrono::steady_clock::duration::zero()) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            if (su_timer_set_interval(timer, TimerCallback, nullptr, static_cast<su_duration_t>(ms)) == 0)
                return;
        }
        command = std::move(it->second.command);
        timers_.erase(it);
    }
    su_timer_destroy(timer);
    bool stopping;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping = stopping_;
    }
    if (command && !stopping)
        command->executeCommand();
}

void Stack::DrainQueue()
{
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    for (;;) {
        std::unique_ptr<DumCommand> command;
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (stopping_) {
                std::deque<std::unique_ptr<DumCommand>> unrun;
                unrun.swap(queue_);
                guard.unlock();
                for (auto& queued : unrun)
                    queued->Discard();
                unrun.clear();
                BeginShutdown();
                return;
            }
            if (queue_.empty())
                return;
            command = std::move(queue_.front());
            queue_.pop_front();
        }
        command->executeCommand();
    }
}

void Stack::BeginShutdown()
{
    if (shutdownSent_)
        return;
    shutdownSent_ = true;
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> guard(lock_);
        hooks.swap(shutdownHooks_);
    }
    for (auto& hook : hooks)
        hook();
    for (auto& [timer, pending] : timers_)
        su_timer_destroy(timer);
    timers_.clear();
    deferral_.Stopping();
    nua_shutdown(nua_);
}

void Stack::OnEvent(const NuaEvent& event, NuaHandleOwner* owner)
{
    if (event.event == nua_r_shutdown) {
        if (event.status >= 200) {
            deferral_.Finished();
            su_root_break(root_);
        }
        return;
    }
    deferral_.OnEvent(event, owner != nullptr);
    if (owner) {
        owner->OnNuaEvent(event);
        return;
    }
    if (!event.handle || !nua_event_is_incoming_request(event.event) || event.status >= 200)
        return;
    for (NuaIncomingHandler* handler : incoming_) {
        if (handler->OnIncomingRequest(event))
            return;
    }
    AnswerUnhandled(event);
}

// A request that starts something nobody here takes: answer it rather than leave it hanging.
void Stack::AnswerUnhandled(const NuaEvent& event)
{
    switch (event.event) {
    case nua_i_subscribe:
        nua_respond(event.handle, SIP_489_BAD_EVENT, NUTAG_WITH_THIS(nua_), TAG_END());
        break;
    case nua_i_invite:
        nua_respond(event.handle, SIP_480_TEMPORARILY_UNAVAILABLE, NUTAG_WITH_THIS(nua_), TAG_END());
        break;
    default:
        nua_respond(event.handle, SIP_501_NOT_IMPLEMENTED, NUTAG_WITH_THIS(nua_), TAG_END());
        break;
    }
    nua_handle_destroy(event.handle);
}

// Transfers are placed by us, never taken from the network: a REFER that sofia would accept and follow
// with NOTIFYs to any Contact is refused.
void Stack::DeclineRefer(const NuaEvent& event)
{
    nua_respond(event.handle, SIP_603_DECLINE, NUTAG_WITH_THIS(nua_), TAG_END());
}

void Stack::EventCallback(nua_event_t event, int status, const char* phrase, nua_t*, Stack* self,
    nua_handle_t* handle, NuaHandleOwner* owner, const sip_t* sip, tagi_t tags[])
{
    self->OnEvent(NuaEvent {event, status, phrase, handle, sip, tags}, owner);
}

int Stack::WakeCallback(Stack* self, su_wait_t*, su_wakeup_arg_t*)
{
    self->DrainQueue();
    return 0;
}

void Stack::TimerCallback(Stack* self, su_timer_t* timer, su_timer_arg_t*) { self->OnTimer(timer); }
