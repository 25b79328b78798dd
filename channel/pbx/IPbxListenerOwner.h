#pragma once

class IPbxCallSink;

// The PBX side as its line and call listeners see it: they hand it the engine's events (on the engine's
// dialog thread).
class IPbxListenerOwner {
public:
    virtual ~IPbxListenerOwner() = default;
    // The call bridge that takes the PBX call events; null until one is set.
    virtual IPbxCallSink* callSink() const = 0;
    // The line's registration changed.
    virtual void onLineStateChange(bool registered) = 0;
};
