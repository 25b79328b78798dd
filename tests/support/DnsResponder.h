#pragma once

// A name server for the tests, on an address of a network namespace the test made: it answers A queries
// for one name with one address, or misbehaves as a name server does when the network fails. The mode can
// change while it runs.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

class DnsResponder {
public:
    enum class Mode {
        Answer,  // the name's A record; no record of any other type; NXDOMAIN for other names
        Silent,  // reads every query and drops it
        Late,    // answers as Answer, but only `lateBy` after the query
        Refuse,  // REFUSED to every query
    };

    // Binds UDP port 53 of `address`.
    DnsResponder(const std::string& address, const std::string& name, const std::string& answer, Mode mode,
                 std::chrono::milliseconds lateBy = std::chrono::seconds(10));
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    bool Bound() const { return fd_ >= 0; }
    void SetMode(Mode mode) { mode_ = mode; }
    int Queries() const { return queries_; }

private:
    void Serve();

    const std::string name_;
    const std::string answer_;
    const std::chrono::milliseconds lateBy_;
    std::atomic<Mode> mode_;
    std::atomic<int> queries_ {0};
    std::atomic<bool> stop_ {false};
    int fd_ = -1;
    int wake_ = -1; // written to stop the server
    std::thread thread_;
};

} // namespace testsupport
