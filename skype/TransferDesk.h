#pragma once

#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

namespace skype {

// What a transferred call brings along to the client where its target is signed in.
struct HandedCall {
    std::string peer;    // the original caller
    std::string display;
    std::string play;    // the caller's PLAY field
    std::string record;  // where the caller's recording goes (the handing side's name for it)
    platform::UniqueFd recordFile; // on the taking side: the recording's file, opened by the handing side
};

// The simulated network's path for call transfers between stand-in clients on this computer: a client
// serves a rendezvous in the transfer folder (skype/protocol/TransferFolder.h), a socket named from the IPC
// prefix and its signed-in user's name in lower case, where another client hands over a call transferred
// to that user; there it rings as a call from the original caller. The handing client hands it only to a
// client of root, of its own account or of a channel's (the gateway's group).
// As on the Skype network, a call may go to a user signed in under any account: each channel of the
// gateway has its own. Files never cross by name: the handing client opens the recording's file with its
// own rights and passes the open descriptor, and a WAV file to play is taken along only between clients of
// the same account or root's (a tone goes anywhere).
//
// Threads: serve and stop never while the caller holds a lock that `ringIn` takes; ringIn runs on the
// desk's thread.
class TransferDesk {
public:
    // Rings the handed call in; the new call's id, or -1 with a reason.
    using RingIn = std::function<long long(HandedCall& call, std::string& error)>;

    explicit TransferDesk(RingIn ringIn);
    ~TransferDesk();
    TransferDesk(const TransferDesk&) = delete;
    TransferDesk& operator=(const TransferDesk&) = delete;

    // Serves the rendezvous of `user` in place of the one before; an empty name serves none.
    void serve(const std::string& user);
    void stop() { serve({}); }

    // Hands `call` to the client where `target` is signed in; false when none is there or it refuses.
    static bool handOver(const std::string& target, const HandedCall& call);
    // The PLAY field a client takes from a handing client of `peerUid`.
    static std::string playTaken(const std::string& play, uid_t peerUid);

private:
    void acceptLoop(int listener, int wake, const std::stop_token& stop);
    void answer(int connection);

    RingIn ringIn_;
    std::mutex mutex_;
    int listener_ = -1;
    int wake_ = -1; // eventfd that ends the accept loop
    std::string path_; // the socket file this desk serves, removed when it stops
    platform::OwnedThread thread_;
};

} // namespace skype
