#pragma once

#include "PeerProcess.h"
#include "TempFolder.h"

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// sipp as a SIP peer on 127.0.0.1 (UDP) playing one scenario of tests/; the destructor stops it.
class SippPeer {
public:
    // `calls`: the number of calls (Call-IDs) after which sipp ends. Each "{{name}}" of the scenario is
    // replaced by its value first (sipp itself allows no keywords in a status line).
    // `remote` ("host:port"), when given, is where a scenario that starts by sending sends to.
    SippPeer(const std::string& scenarioFile, int calls,
        const std::vector<std::pair<std::string, std::string>>& substitutions = {}, const std::string& remote = {});
    ~SippPeer() { process_.Stop(); }

    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    // Waits for sipp to finish its calls; its exit status (0: every call passed), -1 on timeout.
    int Wait(int seconds) { return process_.Wait(seconds); }
    // The messages sipp sent and received.
    std::string Messages() const { return ReadFile(folder_.file("messages.log")); }
    std::string Output() const { return ReadFile(folder_.file("sipp.log")) + ReadFile(folder_.file("errors.log")); }

private:
    vt_test::TempFolder folder_;
    PeerProcess process_;
    int port_ = 0;
    bool ok_ = false;
};

// The folder of the sipp scenarios that the tests use.
std::string ScenarioFile(const std::string& name);

} // namespace testsupport
