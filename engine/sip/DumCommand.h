#pragma once

#include <ostream>

// A unit of work for the dialog thread. The stack owns a posted command and destroys it on the dialog
// thread right after running it, or unrun when the engine stops first.
class DumCommand {
public:
    virtual ~DumCommand() = default;
    virtual void executeCommand() = 0;
    // Runs on the dialog thread in place of executeCommand when the engine stops with the command still
    // queued: work that others wait for to end says so here.
    virtual void Discard() {}
    virtual void encodeBrief(std::ostream& out) const { out << "GenericDumCommandHandler"; }
    void encode(std::ostream& out) const { encodeBrief(out); }
};
