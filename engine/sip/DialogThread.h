#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/sip/DumCommand.h"
#include "engine/api/IEngineCommand.h"

#include <memory>

class Stack;
class ClientRegs;
class ISHandler;
class ClientPresenceImpl;
class BridgeConnectorImpl;

// The running SIP stack and its registration handler, or nullptr while the engine is stopped. Set only by
// the engine's start and stop, which no other thread overlaps.
Stack* CurrentStack();
ClientRegs* CurrentRegistrations();
ISHandler* CurrentSessionHandler();
// The subscription handlers of presence and of message waiting. Dialog thread only.
ClientPresenceImpl* CurrentPresenceHandler();
ClientPresenceImpl* CurrentMWIHandler();
// The tunnel bridge. Dialog thread only.
BridgeConnectorImpl* CurrentBridgeConnector();

// The thread rule: lines and calls do their SIP work on the dialog thread. Members called elsewhere post
// themselves there (MakeDumObjectCommand) and return at once.
bool IsDialogThread();
// Without a running engine the command is destroyed unrun.
void PostToDialogThread(std::unique_ptr<DumCommand> command);
void PostToDialogThreadDelayed(std::unique_ptr<DumCommand> command, unsigned milliseconds);

// Runs IEngineCommand::Execute on the dialog thread, at once or after the delay; without a running engine
// only the holder is released.
void PostEngineCommand(MTObjects::THolder<IEngineCommand> command);
void PostEngineCommandDelayed(MTObjects::THolder<IEngineCommand> command, unsigned milliseconds);
