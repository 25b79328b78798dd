/*
 * Launches processes that do only an idle channel's per-second work, as a reference for
 * comparison. Start creates each reference's listeners and passes their ports, plus the optional
 * resident size, as arguments. It then waits for that process to connect to its service listener
 * before starting the next. Pids lists them in start order.
 */
#include "IdleWorkReferences.h"

#include <chrono>

namespace bench {

bool IdleWorkReferences::Start(int count, int pbxPort, long long residentKb)
{
    for (int started = 0; started < count; ++started) {
        Reference& reference = m_references.emplace_back();
        int port = pbxPort;
        // With port 0, each reference holds a connection to a listener of its own.
        if (port == 0) {
            reference.pbx = std::make_unique<vt_test::GateMonListener>();
            port = reference.pbx->port();
        }
        std::vector<std::string> arguments{std::to_string(port), std::to_string(reference.service->port()),
                                           std::to_string(reference.monitor->port())};
        if (residentKb > 0)
            arguments.push_back(std::to_string(residentKb));
        reference.process = std::make_unique<testsupport::ChildProcess>(
            std::string(VT_BENCH_BIN_DIR) + "/bench_idle_work_reference", arguments);
        // Each process has 10 s to connect. The first failure stops Start, and the references
        // already started stay in `m_references`.
        if (!reference.service->accept(std::chrono::seconds(10))) {
            m_failure = "the idle work reference did not connect to its service listener";
            return false;
        }
    }
    return true;
}

std::vector<pid_t> IdleWorkReferences::Pids() const
{
    std::vector<pid_t> pids;
    for (const Reference& reference : m_references)
        pids.push_back(reference.process->pid());
    return pids;
}

} // namespace bench
