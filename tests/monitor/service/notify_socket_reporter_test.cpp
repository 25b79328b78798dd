/*
 * Checks NotifySocketReporter against a local datagram socket bound where systemd would listen,
 * once at a file path and once at an abstract name written with a leading '@'. Each reported
 * SERVICE_STATUS arrives as one datagram with a STATUS line. Start and stop pending carry their
 * checkpoint and wait hint, running adds READY=1 and stop pending adds STOPPING=1. Reports must
 * fail when nothing is bound at the name.
 */
#include "monitor/service/service/NotifySocketReporter.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace monitor;

namespace {

// A datagram socket where systemd would listen, at a path or an abstract name.
class NotifyListener {
public:
    explicit NotifyListener(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // A leading '@' selects the abstract namespace: its first byte becomes zero, and the
        // address length counts the name's bytes with no terminating zero.
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    }
    ~NotifyListener() { close(fd_); }
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool bound() const { return bound_; }
    std::string next()
    {
        char buffer[512];
        // MSG_DONTWAIT makes an empty queue return at once, giving "(none)" instead of blocking
        // the test.
        const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return got < 0 ? std::string("(none)") : std::string(buffer, static_cast<size_t>(got));
    }

private:
    int fd_;
    bool bound_ = false;
};

SERVICE_STATUS status(std::uint32_t state, std::uint32_t checkPoint, std::uint32_t waitHint)
{
    SERVICE_STATUS record;
    record.currentState = state;
    record.checkPoint = checkPoint;
    record.waitHint = waitHint;
    return record;
}

TEST(NotifySocketReporter, TellsSystemdReadyStoppingAndEveryState)
{
    vt_test::TempFolder folder;
    // The process id keeps concurrent runs apart in the shared abstract namespace.
    const std::string abstractName = "@velmar-notify-test-" + std::to_string(getpid());
    for (const std::string& name : {folder.file("notify"), abstractName}) {
        SCOPED_TRACE(name);
        NotifyListener listener(name);
        ASSERT_TRUE(listener.bound());
        NotifySocketReporter reporter(name);
        EXPECT_TRUE(reporter.report(status(SERVICE_START_PENDING, 1, 3000)));
        EXPECT_TRUE(reporter.report(status(SERVICE_RUNNING, 0, 3000)));
        EXPECT_TRUE(reporter.report(status(SERVICE_STOP_PENDING, 3, 5000)));
        EXPECT_TRUE(reporter.report(status(SERVICE_STOPPED, 0, 3000)));
        // The datagrams are read only after all four reports, so each one must already be queued,
        // in sending order.
        EXPECT_EQ(listener.next(), "STATUS=Starting (checkpoint 1, wait hint 3000 ms)");
        EXPECT_EQ(listener.next(), "READY=1\nSTATUS=Running");
        EXPECT_EQ(listener.next(), "STOPPING=1\nSTATUS=Stopping (checkpoint 3, wait hint 5000 ms)");
        EXPECT_EQ(listener.next(), "STATUS=Stopped");
    }
}

TEST(NotifySocketReporter, FailsWithoutAListener)
{
    vt_test::TempFolder folder;
    // A path with no socket behind it, a name that is neither absolute nor abstract, and an empty
    // name must each make report return false.
    for (const std::string& name : {folder.file("nobody-listens"), std::string("relative"), std::string()}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(NotifySocketReporter(name).report(status(SERVICE_RUNNING, 0, 3000)));
    }
}

} // namespace
