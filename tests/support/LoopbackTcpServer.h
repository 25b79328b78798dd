#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vt_test {

// A TCP server on 127.0.0.1 (a port of its own) that accepts on a thread of its own and either keeps each
// connection, closes it at once, or sends a byte on it: the peers a reachability probe meets.
class LoopbackTcpServer {
public:
    enum Mode { Keep, Close, Talk };

    explicit LoopbackTcpServer(Mode mode);
    ~LoopbackTcpServer();
    LoopbackTcpServer(const LoopbackTcpServer&) = delete;
    LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }
    // Stops listening and closes every kept connection: the server has gone away.
    void close();
    // Closes every kept connection but goes on accepting, as a server that ends idle connections does.
    void dropConnections();

private:
    void run();

    Mode m_mode;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::mutex m_keptLock;
    std::vector<int> m_kept;
    std::thread m_thread;
};

} // namespace vt_test
