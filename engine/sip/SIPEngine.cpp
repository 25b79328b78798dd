/*
 * Owns the running SIP engine as one heap RunningEngine published through an atomic pointer.
 * StartSIPEngine builds the stack, then the registration, session, notification, presence,
 * message-waiting and bridge objects bound to it. It then registers their shutdown hooks and posts
 * handler registration to the dialog thread before publishing. The Current accessors and Post
 * helpers read that pointer and return null or drop their command while it is null. StopSIPEngine
 * stops the stack, which runs the hooks, and only then unpublishes and frees everything.
 */
#include "engine/sip/SIPEngine.h"

#include "engine/sip/BridgeConnectorImpl.h"
#include "engine/sip/ClientPresenceImpl.h"
#include "engine/sip/ClientRegs.h"
#include "engine/sip/DialogThread.h"
#include "engine/sip/DumObjectCommand.h"
#include "engine/api/IBizCallFactory.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/LineImpl.h"
#include "engine/sip/OODNotifyHandler.h"
#include "engine/sip/Stack.h"

#include <atomic>
#include <memory>

using MTObjects::THolder;

namespace {

// The stack is declared first, so it is destroyed last, after every object that holds a reference
// to it.
struct RunningEngine {
    std::unique_ptr<Stack> stack;
    std::unique_ptr<ClientRegs> registrations;
    std::unique_ptr<ISHandler> sessions;
    std::unique_ptr<OODNotifyHandler> notifications;
    std::unique_ptr<ClientPresenceImpl> presence;
    std::unique_ptr<ClientPresenceImpl> messageWaiting;
    std::unique_ptr<BridgeConnectorImpl> bridge;
};

// Null whenever no engine is running; the object it points to is freed only by StopSIPEngine.
std::atomic<RunningEngine*> running {nullptr};

StackSettings settingsFromContext()
{
    StackSettings settings;
    THolder<IGlobals> globals;
    GetBizCallFactory()->GetGlobals(&globals);
    // Without globals the StackSettings defaults are used; the CA path is read only when secure
    // transport is allowed.
    if (globals.IsNullOrInvalid())
        return settings;
    settings.allowSecure = globals->AllowSecure();
    if (settings.allowSecure)
        settings.caPath = globals->GetCAPath();
    settings.localPort = globals->GetLocalSipPort();
    settings.bindAddress = globals->GetBindAddress();
    return settings;
}

} // namespace

Stack* CurrentStack()
{
    RunningEngine* engine = running.load();
    return engine ? engine->stack.get() : nullptr;
}

ISHandler* CurrentSessionHandler()
{
    RunningEngine* engine = running.load();
    return engine ? engine->sessions.get() : nullptr;
}

ClientPresenceImpl* CurrentPresenceHandler()
{
    RunningEngine* engine = running.load();
    return engine ? engine->presence.get() : nullptr;
}

ClientPresenceImpl* CurrentMWIHandler()
{
    RunningEngine* engine = running.load();
    return engine ? engine->messageWaiting.get() : nullptr;
}

BridgeConnectorImpl* CurrentBridgeConnector()
{
    RunningEngine* engine = running.load();
    return engine ? engine->bridge.get() : nullptr;
}

ClientRegs* CurrentRegistrations()
{
    RunningEngine* engine = running.load();
    return engine ? engine->registrations.get() : nullptr;
}

bool IsDialogThread() { return Stack::OnDialogThread(); }

void PostToDialogThread(std::unique_ptr<DumCommand> command)
{
    // With no engine the command is not posted and is destroyed here unrun.
    if (Stack* stack = CurrentStack())
        stack->Post(std::move(command));
}

void PostToDialogThreadDelayed(std::unique_ptr<DumCommand> command, unsigned milliseconds)
{
    if (Stack* stack = CurrentStack())
        stack->PostDelayed(std::move(command), milliseconds);
}

void PostEngineCommand(THolder<IEngineCommand> command)
{
    // An invalid command or a stopped engine drops the command without any report.
    if (!command.IsNullOrInvalid() && CurrentStack())
        PostToDialogThread(MakeDumObjectCommand(std::move(command), &IEngineCommand::Execute));
}

void PostEngineCommandDelayed(THolder<IEngineCommand> command, unsigned milliseconds)
{
    if (!command.IsNullOrInvalid() && CurrentStack())
        PostToDialogThreadDelayed(MakeDumObjectCommand(std::move(command), &IEngineCommand::Execute), milliseconds);
}

bool StartSIPEngine(bool)
{
    // Starting again first stops any running engine, so at most one exists.
    StopSIPEngine();
    auto engine = std::make_unique<RunningEngine>();
    engine->stack = Stack::Start(settingsFromContext());
    // Returning here lets the unique_ptr free the partly built engine.
    if (!engine->stack)
        return false;
    engine->registrations = std::make_unique<ClientRegs>(*engine->stack);
    ClientRegs* regs = engine->registrations.get();
    // The hooks capture raw pointers; they stay valid because the engine is deleted only after the
    // stack has stopped.
    engine->stack->AddShutdownHook([regs] { regs->Shutdown(); });
    engine->sessions = std::make_unique<ISHandler>(*engine->stack);
    ISHandler* sessions = engine->sessions.get();
    Stack* stack = engine->stack.get();
    engine->stack->AddShutdownHook([sessions] { sessions->Shutdown(); });
    engine->notifications = std::make_unique<OODNotifyHandler>(*engine->stack);
    InstallMakeCallNotify(*engine->notifications);
    InstallMWINotify(*engine->notifications);
    OODNotifyHandler* notifications = engine->notifications.get();
    engine->presence = std::make_unique<ClientPresenceImpl>(*engine->stack, "presence", "application/pidf+xml");
    engine->messageWaiting = std::make_unique<ClientMWIImpl>(*engine->stack);
    engine->bridge = std::make_unique<BridgeConnectorImpl>(*engine->stack);
    ClientPresenceImpl* presence = engine->presence.get();
    ClientPresenceImpl* messageWaiting = engine->messageWaiting.get();
    BridgeConnectorImpl* bridge = engine->bridge.get();
    engine->stack->AddShutdownHook([presence, messageWaiting, bridge] {
        presence->Shutdown();
        messageWaiting->Shutdown();
        bridge->Shutdown();
    });
    // The handler list belongs to the dialog thread.
    engine->stack->Post([stack, sessions, notifications] {
        stack->AddIncomingHandler(sessions);
        stack->AddIncomingHandler(notifications);
    });
    // Published only once every field is set, so the accessors never see a partly built engine.
    running.store(engine.release());
    GetBizCallFactory()->SetLineCreator(
        [](THolder<ILine>* out, THolder<ILineListener> listener, THolder<ICallListener> callListener) {
            // Checked at each call, not when the creator is installed.
            if (!CurrentStack()) {
                *out = THolder<ILine>();
                return;
            }
            *out = THolder<ILine>(new LineImpl(std::move(listener), std::move(callListener)));
        });
    return true;
}

bool StopSIPEngine()
{
    // The line creator is cleared first, so no new line is made while the engine goes down.
    GetBizCallFactory()->SetLineCreator(LineCreator());
    RunningEngine* engine = running.load();
    if (!engine)
        return true;
    // The dialog thread runs the shutdown hooks, and what they call reads the engine: it stays reachable
    // until that thread has ended, and only then goes.
    engine->stack->Stop();
    running.store(nullptr);
    delete engine;
    return true;
}
