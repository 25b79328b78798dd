#pragma once

#include "ChildProcess.h"
#include "TempFolder.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// sipp as a SIP peer on 127.0.0.1 (UDP, or TCP on request) playing one scenario of tests/; the
// destructor stops it.
class SippPeer {
public:
    enum class Transport { Udp, Tcp };

    // `calls`: the number of calls (Call-IDs) after which sipp ends. Each "{{name}}" of the scenario is
    // replaced by its value first (sipp itself allows no keywords in a status line or a regular
    // expression), and "{{localPort}}" by the port sipp listens on. A client scenario
    // names the `remote` it calls ("127.0.0.1:5060"); `localIp` is the address sipp sends from. Over TCP
    // sipp listens and keeps each call on the connection its first message came over. With
    // `rtpEchoPort`, sipp sends every RTP packet it gets on that port (the scenario's [media_port]; the
    // port after the next is taken too) back to its sender. Each `keys` entry is sipp's own keyword
    // "[name]": its value goes into the message byte for byte (line ends and brackets as they are), where
    // the scenario's text would have its line ends made CRLF and its brackets read as keywords.
    SippPeer(const std::string& scenarioFile, int calls,
        const std::vector<std::pair<std::string, std::string>>& substitutions = {}, const std::string& remote = "",
        const std::string& localIp = "127.0.0.1", Transport transport = Transport::Udp, int rtpEchoPort = 0,
        const std::vector<std::pair<std::string, std::string>>& keys = {});

    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    // Waits for sipp to finish its calls; its exit status (0: every call passed), -1 on timeout.
    int Wait(int seconds) { return process_.exitCodeWithin(std::chrono::seconds(seconds)); }
    // The messages sipp sent and received.
    std::string Messages() const { return vt_test::readFileIfAny(folder_.file("messages.log")); }
    std::string Output() const
    {
        return vt_test::readFileIfAny(folder_.file("sipp.log")) + vt_test::readFileIfAny(folder_.file("errors.log"));
    }

private:
    vt_test::TempFolder folder_;
    ChildProcess process_; // stopped by its destructor
    int port_ = 0;
    bool ok_ = false;
};

// The folder of the sipp scenarios that the tests use.
std::string ScenarioFile(const std::string& name);

} // namespace testsupport
