#pragma once

#include "PeerProcess.h"
#include "TempFolder.h"

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// kamailio as a registrar with digest authentication on 127.0.0.1 (optionally also the proxy between
// the registered phones), from a configuration written for this run in a folder of its own: UDP and TCP on a free port, TLS on the next one when a certificate is
// given. Runs in the foreground as a child of the test; the destructor stops it. Every request it
// receives is written to its log as one "REQ" line.
class KamailioRegistrar {
public:
    struct Options {
        std::string user = "alice";
        std::string password = "secret";
        std::string tlsCertificate; // PEM files; empty: no TLS listener
        std::string tlsKey;
        // More accounts that may register, as (user, password).
        std::vector<std::pair<std::string, std::string>> moreUsers;
        // Also a proxy: a new request for a registered user goes to its contact (record-routed),
        // in-dialog requests follow their route. Off: every request other than REGISTER gets 404.
        bool relayCalls = false;
        // With relayCalls: when set (40 Base64 characters), every SDES key ("inline:" and 40 characters)
        // in the SDP of a relayed INVITE and of its replies becomes this one, as a broken proxy would
        // do it. Each phone then unprotects with a key that its peer does not use.
        std::string replaceSrtpKeys;
        int port = 0; // 0: a free one (a test that restarts the PBX gives the first one's)
        // Another address it also listens on (UDP and TCP, and TLS when given), of a network namespace that
        // the test made.
        std::string alsoAddress;
        // With relayCalls, as a PBX: a request for the first user of a pair goes to the second one, and a
        // request for a user that is not registered goes to `fallbackUser` (when set) with its To header
        // unchanged.
        std::vector<std::pair<std::string, std::string>> aliases;
        std::string fallbackUser;
        // Seconds after which kamailio closes a TCP connection that has carried nothing; 0: its own
        // default (two minutes).
        int tcpIdleLifetime = 0;
    };

    explicit KamailioRegistrar(Options options);
    ~KamailioRegistrar() { process_.Stop(); }

    bool Ok() const { return ok_; }
    int Port() const { return port_; }       // UDP and TCP
    int TlsPort() const { return port_ + 1; }
    std::string Log() const { return ReadFile(folder_.file("kamailio.log")); }
    // The "REQ" lines of the log: "<method> expires=<Expires header> contact=<Contact header>".
    std::vector<std::string> Requests() const;

private:
    vt_test::TempFolder folder_;
    PeerProcess process_;
    int port_ = 0;
    bool ok_ = false;
};

} // namespace testsupport
