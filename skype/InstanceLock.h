#pragma once

#include <string>

namespace skype {

// The lock that makes one client per account: held by a running client from before its automation socket
// listens until it ends. An open-file-description lock, so that anyone can ask whether it is held without
// taking it (taking it, even for a moment, could turn a starting client away).
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of the Skype folder (with its trailing '/'); false with a reason, `taken` telling
    // whether another client holds it.
    bool take(const std::string& folder, std::string& error, bool* taken = nullptr);

    // Whether a client holds the lock of the folder: one runs or is starting.
    static bool heldByAClient(const std::string& folder);

private:
    int fd_ = -1;
};

} // namespace skype
