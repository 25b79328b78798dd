#pragma once

#include "channel/audio/SockSender.h"
#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeupFd.h"

#include <atomic>
#include <stop_token>

// The listening side of an audio bridge: a TCP port on the loopback address chosen by the system, where the
// Skype client connects once. The first connection serves the bridge for its whole life; any later one is
// closed at once, even after the first has ended.
class CSkypeSockComm {
public:
    CSkypeSockComm();
    virtual ~CSkypeSockComm();

    CSkypeSockComm(const CSkypeSockComm&) = delete;
    CSkypeSockComm& operator=(const CSkypeSockComm&) = delete;

    // Listens on `address` (dotted IPv4) with a port the system chooses and starts accepting; the connection
    // will work in `mode` (CSockSender::send or CSockSender::receive). False when listening failed, or this
    // object listens already or was closed; the port then stays 0.
    bool listen(int mode, const char* address);

    // Stops accepting, ends the connection and the listener; the port becomes 0. Must not run while another
    // thread may still use connection(): the bridges call it from their destructors only.
    void close();

    int port() const { return m_port.load(std::memory_order_acquire); }

    // The client's connection, null until it connects. Handed over complete from the accepting thread: a
    // non-null result is fully set up, and stays valid until close.
    CSockSender* connection() const { return m_current.load(std::memory_order_acquire); }

private:
    void acceptLoop(const std::stop_token& stop);
    void createSender(platform::UniqueFd socket);

    std::atomic<CSockSender*> m_current{nullptr};
    // Set by close: this object never listens again.
    std::atomic<bool> m_closed{false};
    int m_mode = CSockSender::receive;
    platform::OwnedThread m_acceptThread{"vt-sound-accept"};
    std::atomic<int> m_port{0};
    platform::UniqueFd m_listenSocket;
    platform::WakeupFd m_wakeup;
};
