#pragma once

// Test bodies that run in a forked child inside network and mount namespaces of their own: loopback only,
// a resolv.conf and hosts file of the test's own, cards and addresses the body makes itself. The child
// reports through lines: "ok ...", "fail ...", "note ...", "skip ...", and "cpu ..." (printed).

#include "DnsResponder.h"
#include "ForkedChild.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace testsupport {

// Runs a shell command with its output dropped; its status.
int runQuietly(const std::string& command);

// Gives loopback `address` as well; false when it cannot.
bool addLoopbackAddress(const std::string& address);

// Makes `address` (of 10.60.0.0/24) lead nowhere: a veth pair "vt-nowhere" whose far end has no address,
// with the address's neighbour entry fixed, so what is sent there leaves and is never answered. False when
// it cannot be made.
bool routeIntoTheVoid(const std::string& address);

// The child's checks: each one is a line for the parent, which fails the test on a "fail" line.
class ChildChecks {
public:
    explicit ChildChecks(const ForkedChild::Output& out) : out_(out) {}
    bool check(bool ok, const std::string& what);
    // A note of any number of lines; empty ones are left out, since an empty line ends the child's report.
    void note(const std::string& text) const;
    int failed() const { return failed_; }
    // The child's exit code.
    int result() const { return failed_ == 0 ? 0 : 1; }

private:
    const ForkedChild::Output& out_;
    int failed_ = 0;
};

// How a name service fails.
enum class NameService { Unreachable, Silent, Late, Refusing };

// The name server at `address` that fails as `service` says (answering `name` with `answer` when it
// answers at all); none for an address without a route.
std::unique_ptr<DnsResponder> failingNameServer(NameService service, const std::string& address,
                                                const std::string& name, const std::string& answer);

// Whether a process's CPU time tells its cost: not in a sanitizer build, unoptimised and instrumented,
// which multiplies every cost (the normal build measures it).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCpuCostMeasured = false;
#else
inline constexpr bool kCpuCostMeasured = true;
#endif

// The CPU time (user and system) a process, or one thread of it, has used so far, from /proc.
std::optional<std::chrono::duration<double>> cpuTime(pid_t pid, pid_t thread = 0);

// Measures a process's CPU over `window` and prints it as a "cpu" line. Where kCpuCostMeasured, checks
// (as `what`) that it stays under `limit` of one core, and when it does not, notes what each thread used
// in the window, the costliest first, so that the failure names the thread.
void expectIdleCpu(pid_t pid, std::chrono::seconds window, double limit, const std::string& what,
                   ChildChecks& checks, const ForkedChild::Output& out);

// Runs `body` in a forked child, in a network namespace with loopback only and a mount namespace in which
// /etc/resolv.conf asks `nameServer` alone and /etc/hosts names localhost only, and turns the child's
// lines and exit code into the test's result: skipped without root or without the namespaces, failed on
// each "fail" line and on an exit code other than 0.
void expectPassesInPrivateNetwork(const std::string& nameServer,
                                  const std::function<int(const ForkedChild::Output&)>& body);

} // namespace testsupport
