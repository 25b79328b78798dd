#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Runs a function in a forked copy of the test process, optionally as another account, so that a test
// can put a real second process on the other side of shared memory or a socket. The child reports
// through lines and its exit code (assertions in it reach no one). Fork only while the test process runs
// no other thread of its own.
class ForkedChild {
public:
    struct Account {
        uid_t uid;
        gid_t gid;
    };

    // The child's side of the line channel.
    class Output {
    public:
        explicit Output(int fd) : fd_(fd) {}
        void line(std::string_view text) const;
        int fd() const { return fd_; } // for a child that execs a program whose output the test reads

    private:
        int fd_;
    };

    using Body = std::function<int(const Output&)>;

    // An account without privileges to run a child as ("nobody"), when this process may switch to it.
    static std::optional<Account> unprivilegedAccount();

    explicit ForkedChild(Body body, std::optional<Account> runAs = std::nullopt);
    ~ForkedChild(); // kills and reaps a child that still runs
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // The child's next line; empty at its end (or after `silence` without a line, so a broken test fails
    // instead of hanging).
    std::string readLine(std::chrono::milliseconds silence = std::chrono::minutes(1));

    // Its exit code; 128 + the signal when a signal ended it; 125 when it could not switch accounts.
    int wait();

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};
