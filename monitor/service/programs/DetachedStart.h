#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace monitor {

// The account a detached program runs as when it is not the caller's own.
struct CommandUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name;
    std::string home;
};

// Starts a program with an argument vector (argv[0]: a path, or a name looked up in PATH; no shell), stdin
// from /dev/null, in a session of its own, and does not wait for it: it is no child of the caller, so
// nothing has to reap it. With `user` it runs as that account, in its home folder, with HOME, USER, LOGNAME,
// a plain PATH and that account's XDG_RUNTIME_DIR, and of the caller's environment only what names the desktop
// session and the language. True when the program was executed.
bool startDetached(const std::vector<std::string>& argv, const CommandUser* user);

} // namespace monitor
