#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>

// The PBX from which a line takes new INVITEs: the addresses its proxy ("host[:port]") resolved to when the
// line was configured, or since, when its registration looked the name up again. Anyone else who reaches
// the SIP port could otherwise make the line's owner call whatever it dialled. A line without a proxy takes calls from anyone; a request whose source is not known,
// or a proxy that did not resolve, is not from the proxy.
class InviteSource {
public:
    // Resolves the proxy's host ("[v6]" in brackets; empty: no proxy) now, so that no INVITE waits for a
    // name look-up on the dialog thread. The configuring thread waits for the name service no longer than
    // kNameAnswerLimit, nor once the process gives up waiting for names: a later answer still counts when it
    // comes. Safe beside Accepts.
    void SetProxyHost(const std::string& host);
    // The proxy's name resolved again (off the dialog thread, for a registration): the addresses found
    // replace the earlier ones, so that a proxy that did not resolve when the line was configured is known
    // once the name service answers. Ignored for a line without a proxy, or one that accepts nobody.
    void LearnProxyAddresses(const std::vector<sockaddr_storage>& addresses);
    // For a line whose proxy could not be read: no request is from it.
    void AcceptNobody();
    // Whether a request from this source address comes from the proxy.
    bool Accepts(const sockaddr* source) const;

private:
    // Shared with a look-up that may answer after the line is gone.
    struct State {
        std::mutex lock;
        std::condition_variable_any answered;
        bool anyone = true;
        bool nobody = false;
        unsigned generation = 0; // of the proxy last set: an answer for an earlier one is dropped
        bool looking = false;
        std::vector<sockaddr_storage> addresses;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
