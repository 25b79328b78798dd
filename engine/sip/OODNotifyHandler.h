#pragma once

#include "engine/sip/Sofia.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

class Stack;

// The engine's handler of NOTIFYs outside any dialog and subscription: a PBX's message-waiting summary, or
// its plain-text request to place a call. A callback chosen by the body's content type turns the body into
// an event of the line listener filed under the To user, and the request is answered with the code the
// callback gives. Dialog thread only.
class OODNotifyHandler final : public NuaIncomingHandler {
public:
    // One NOTIFY as a callback sees it, during the event callback only.
    struct Request {
        const sip_t* sip;
        // Nothing when the body is too large to be read.
        std::optional<std::string_view> body;
        const sockaddr* source; // nullptr when not known
    };

    class Callback {
    public:
        // The status code of the answer.
        virtual int Handle(const Request& request) const = 0;

    protected:
        ~Callback() = default;
    };

    explicit OODNotifyHandler(Stack& stack) : stack_(stack) {}
    OODNotifyHandler(const OODNotifyHandler&) = delete;
    OODNotifyHandler& operator=(const OODNotifyHandler&) = delete;

    bool OnIncomingRequest(const NuaEvent& event) override;
    // Adds the row of a content type (compared without case).
    void AddCallback(const std::string& type, const std::string& subtype, const Callback* callback);

private:
    int Answer(const NuaEvent& event) const;

    Stack& stack_;
    // By media type, "type/subtype" in lower case.
    std::map<std::string, const Callback*> callbacks_;
};

// The two rows the stack installs: "text/plain" requests a call, "application/simple-message-summary"
// reports waiting messages.
void InstallMakeCallNotify(OODNotifyHandler& handler);
void InstallMWINotify(OODNotifyHandler& handler);
