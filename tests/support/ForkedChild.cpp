/*
 * Forks the test process to run a function as a child, optionally under another account, and reads
 * the lines it writes through a pipe. The child gets the pipe's write end wrapped in Output and
 * ends with _exit of the function's result. The parent keeps the read end for readLine() and
 * collects the exit through wait(), which caches it. The destructor kills and reaps a child not
 * yet waited for.
 */
#include "ForkedChild.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

void ForkedChild::Output::line(std::string_view text) const
{
    std::string data(text);
    data += '\n';
    // Partial writes continue from where they stopped; an error ends the line silently, since the
    // child has no one to report to.
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd_, data.data() + done, data.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

std::optional<ForkedChild::Account> ForkedChild::unprivilegedAccount()
{
    // Only root can switch accounts, and an entry for nobody that maps to uid 0 would drop no
    // privilege.
    if (geteuid() != 0) {
        return std::nullopt;
    }
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr || entry->pw_uid == 0) {
        return std::nullopt;
    }
    return Account{entry->pw_uid, entry->pw_gid};
}

ForkedChild::ForkedChild(Body body, std::optional<Account> runAs)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
        close(fds[0]);
        // Supplementary groups and the group are set first, because after setuid the process can
        // no longer change them.
        if (runAs && (setgroups(0, nullptr) != 0 || setgid(runAs->gid) != 0 || setuid(runAs->uid) != 0)) {
            _exit(125);
        }
        int code = 126;
        try {
            code = body(Output(fds[1]));
        } catch (...) {
        }
        _exit(code); // no atexit handlers or static destructors of the parent's copy
    }
    // The parent closes its write end so that the child's exit alone closes the pipe and readLine
    // sees its end.
    close(fds[1]);
    readFd_ = fds[0];
}

ForkedChild::~ForkedChild()
{
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (readFd_ >= 0) {
        close(readFd_);
    }
}

std::string ForkedChild::readLine(std::chrono::milliseconds silence)
{
    for (;;) {
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        pollfd fd{readFd_, POLLIN, 0};
        // On silence the partial text stays buffered for a later call; at the pipe's end any
        // unterminated rest is returned.
        if (poll(&fd, 1, static_cast<int>(silence.count())) <= 0) {
            return {};
        }
        char chunk[256];
        const ssize_t n = read(readFd_, chunk, sizeof chunk);
        if (n <= 0) {
            return std::exchange(buffered_, {});
        }
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

int ForkedChild::wait()
{
    if (!status_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Example: a child ended by SIGKILL (9) gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
}
