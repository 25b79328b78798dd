#pragma once

#include "platform/OwnedThread.h"
#include "skype/ClientModel.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace skype {

// One connection of the binding or skypectl: a reader thread that carries out requests in order, and a
// writer thread that sends answers and events, so the model never waits for a slow reader.
class AutomationConnection : public EventTarget {
public:
    AutomationConnection(int socket, ClientModel& model, std::function<void()> closeClient);
    ~AutomationConnection();
    AutomationConnection(const AutomationConnection&) = delete;
    AutomationConnection& operator=(const AutomationConnection&) = delete;

    void sendEvent(std::vector<std::string> fields) override;

    // Ends the connection and waits for both threads.
    void stop();
    bool finished() const;

private:
    void readLoop();
    void writeLoop();
    void queue(std::string line);
    // Asks the writer to end once it has sent what is queued.
    void markClosing();

    int socket_;
    ClientModel& model_;
    std::function<void()> closeClient_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> outgoing_;
    bool closing_ = false;
    bool readerDone_ = false;
    platform::OwnedThread writer_;
    platform::OwnedThread reader_;
};

// The automation socket: accepts connections of processes of this account only.
class AutomationServer {
public:
    AutomationServer(ClientModel& model, std::function<void()> closeClient);
    ~AutomationServer();
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    // Binds the socket at `path` (mode 0600, a stale one replaced) and starts accepting.
    bool listen(const std::string& path, std::string& error);
    // Stops accepting, ends every connection and removes the socket.
    void stop();

private:
    void acceptLoop();
    void reap(bool all);
    void wakeAcceptor();

    ClientModel& model_;
    std::function<void()> closeClient_;
    std::string path_;
    int listener_ = -1;
    int wake_ = -1; // eventfd that ends the accept loop
    platform::OwnedThread acceptor_;
    std::mutex mutex_;
    std::list<std::unique_ptr<AutomationConnection>> connections_;
};

} // namespace skype
