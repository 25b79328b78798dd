#pragma once

#include "ForkedChild.h"

#include <memory>
#include <string>

// A TCP connection to 127.0.0.1 made by another account: a forked copy of the test process running as
// "nobody" connects, sends the given bytes and then waits to see what the listener does with it. Needs
// root to switch accounts (see available()). Fork only while the test process runs no other thread of
// its own.
class StrangerConnection {
public:
    static bool available() { return ForkedChild::unprivilegedAccount().has_value(); }

    StrangerConnection(int port, std::string bytes);

    // True once the stranger is connected and its bytes are sent.
    bool connected();
    // What became of the connection within 5 s: "closed" (the listener closed it, unread data or not),
    // "open" (still open), or why the stranger could not tell.
    std::string outcome();

private:
    std::unique_ptr<ForkedChild> child_;
    bool connected_ = false;
};
