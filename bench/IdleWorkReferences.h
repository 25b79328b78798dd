#pragma once

// Processes doing only the per-second work an idle registered channel must do (idle_work_reference.cpp):
// a held TCP connection to the PBX looked at once a second and a state record a second to each of two
// listeners, by one thread. The figure an idle channel's cost stands beside.

#include "support/ChildProcess.h"
#include "support/GateMonListener.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace bench {

class IdleWorkReferences {
public:
    // Starts `count` of them, each with its own two state listeners, the service's one accepted as a channel's
    // is; with `residentKb`, each first grown to that resident size. `pbxPort` 0: each holds a connection to
    // a listener of its own instead of the PBX's. False, with `Failure()`, when one did not connect.
    bool Start(int count, int pbxPort, long long residentKb = 0);
    std::vector<pid_t> Pids() const;
    const std::string& Failure() const { return m_failure; }

private:
    struct Reference {
        std::unique_ptr<vt_test::GateMonListener> pbx;
        std::unique_ptr<vt_test::GateMonListener> service = std::make_unique<vt_test::GateMonListener>();
        std::unique_ptr<vt_test::GateMonListener> monitor = std::make_unique<vt_test::GateMonListener>();
        std::unique_ptr<testsupport::ChildProcess> process;
    };
    std::vector<Reference> m_references;
    std::string m_failure;
};

} // namespace bench
