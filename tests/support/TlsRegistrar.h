#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

// A SIP registrar over TLS on 127.0.0.1 for the tests: it answers every REGISTER 200 with the contact and
// lifetime asked, over the connection the REGISTER came on, and sends on the connection of the last
// REGISTER whatever bytes a test gives it (a hostile PBX). One thread serves all its connections.
class TlsRegistrar {
public:
    using Clock = std::chrono::steady_clock;

    TlsRegistrar(const std::string& certFile, const std::string& keyFile);
    ~TlsRegistrar();
    TlsRegistrar(const TlsRegistrar&) = delete;
    TlsRegistrar& operator=(const TlsRegistrar&) = delete;

    bool Ok() const { return ok_; }
    int Port() const { return port_; }

    struct Answered {
        int connection; // numbered from 1 in the order accepted
        Clock::time_point when;
        bool unregister;
    };
    // Waits until at least `count` REGISTERs have been answered; all of them.
    std::vector<Answered> WaitForRegisters(std::size_t count, std::chrono::seconds guard);
    // Queues bytes for the connection of the last REGISTER answered.
    void SendOnLastConnection(const std::string& bytes);
    // Connections accepted, and those whose TLS handshake failed.
    int Connections() const;
    int FailedHandshakes() const;
    // Every message read and every connection's end, for failure output.
    std::string Log() const;

private:
    struct Connection;
    void Serve();
    void ReadFrom(Connection& connection);
    void Answer(Connection& connection, const std::string& request);

    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    bool ok_ = false;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Answered> answered_;
    std::vector<std::string> outgoing_;
    int connections_ = 0;
    int failedHandshakes_ = 0;
    std::string log_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace testsupport
