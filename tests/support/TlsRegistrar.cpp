/*
 * A TLS SIP registrar on a local port, served by one background thread started at the end of the
 * constructor. Serve polls an eventfd, the listening socket and every connection. On each pass it
 * writes queued test bytes to the connection of the last answered REGISTER, accepts new
 * connections, reads and answers complete messages, and drops ended connections. Test threads
 * share answered_, outgoing_, the counters, log_ and stop_ with that thread only under lock_, and
 * WaitForRegisters sleeps on changed_. A write to the eventfd wakes the thread at once instead of
 * after the one-second poll timeout.
 */
#include "TlsRegistrar.h"

#include "LocalPorts.h"
#include "LocalTcp.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <sstream>

namespace testsupport {

// State of one accepted connection, touched only by the serving thread. `input` collects decrypted
// bytes until a whole message is there, and `ended` marks it for removal.
struct TlsRegistrar::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    int number = 0;
    std::string input;
    bool handshaken = false;
    bool ended = false;
};

namespace {

// The value of the first header of this name in the head of a message ("" when there is none).
std::string header(const std::string& message, const std::string& name)
{
    // Only the head is searched: the loop stops at the first empty line ("\r" after getline). The
    // name must be followed directly by ':', so "To" does not match a "Topic:" line. Trailing CR
    // and spaces and leading spaces are cut, so "CSeq:  1 REGISTER\r" gives "1 REGISTER".
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line) && line != "\r" && !line.empty()) {
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0
            && line[name.size()] == ':') {
            std::string value = line.substr(name.size() + 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            return value.substr(value.find_first_not_of(' ') == std::string::npos ? value.size()
                                                                                  : value.find_first_not_of(' '));
        }
    }
    return "";
}

// The length of the first whole message in `input`, or 0 while it is incomplete.
std::size_t wholeMessage(const std::string& input)
{
    const std::size_t end = input.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    // The head passed on keeps its last header's CRLF. With the blank line at index 100 and
    // Content-Length 10 the message is 114 bytes, so 110 bytes in hand give 0. A missing
    // Content-Length parses as 0, meaning a message with no body.
    const std::size_t length = end + 4 + std::strtoul(header(input.substr(0, end + 2), "Content-Length").c_str(), nullptr, 10);
    return input.size() >= length ? length : 0;
}

} // namespace

TlsRegistrar::TlsRegistrar(const std::string& certFile, const std::string& keyFile)
{
    ctx_ = SSL_CTX_new(TLS_server_method());
    // Any failure returns with ok_ false and no thread running. The destructor copes with this
    // partial state.
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    port_ = FreeLocalPort();
    listenFd_ = ListenLocalTcp(port_);
    // The listener and eventfd are non-blocking so Serve's accept4 loop and eventfd read return at
    // once when there is nothing to take.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || wakeFd_ < 0 || fcntl(listenFd_, F_SETFL, O_NONBLOCK) != 0)
        return;
    ok_ = true;
    // The thread is started last because Serve uses the context and both descriptors.
    thread_ = std::thread([this] { Serve(); });
}

TlsRegistrar::~TlsRegistrar()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Serve checks stop_ under the same lock right after each poll. The eventfd write below
        // makes that poll return at once.
        stop_ = true;
    }
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }
    // The thread is joined before the descriptors are closed, so it never polls a closed
    // descriptor.
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        close(listenFd_);
    if (wakeFd_ >= 0)
        close(wakeFd_);
    SSL_CTX_free(ctx_);
}

std::vector<TlsRegistrar::Answered> TlsRegistrar::WaitForRegisters(std::size_t count, std::chrono::seconds guard)
{
    std::unique_lock<std::mutex> lock(lock_);
    // On timeout this returns fewer than `count` answers, so callers must check the size.
    changed_.wait_for(lock, guard, [&] { return answered_.size() >= count; });
    return answered_;
}

void TlsRegistrar::SendOnLastConnection(const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Serve writes the bytes on its next pass. If no REGISTER has been answered yet, or that
        // connection has ended, they are dropped.
        outgoing_.push_back(bytes);
    }
    const std::uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

int TlsRegistrar::Connections() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return connections_;
}

int TlsRegistrar::FailedHandshakes() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return failedHandshakes_;
}

std::string TlsRegistrar::Log() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

void TlsRegistrar::Serve()
{
    std::list<Connection> connections;
    Connection* last = nullptr;
    for (;;) {
        // The poll set is rebuilt on every pass because connections come and go. Poll's result is
        // ignored: every pass tries everything, which the non-blocking sockets allow.
        std::vector<pollfd> watched {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (Connection& c : connections)
            watched.push_back({c.fd, POLLIN, 0});
        poll(watched.data(), watched.size(), 1000);
        std::uint64_t wakes = 0;
        (void)!read(wakeFd_, &wakes, sizeof wakes);
        std::vector<std::string> outgoing;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_)
                break;
            // The whole queue is taken under the lock and written outside it.
            outgoing.swap(outgoing_);
        }
        for (const std::string& bytes : outgoing)
            if (last && !last->ended)
                SSL_write(last->ssl, bytes.data(), static_cast<int>(bytes.size()));

        // Accepts until none is pending. The std::list keeps each Connection's address fixed, so
        // `last` stays valid while other entries are added or erased.
        for (int fd; (fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            Connection& c = connections.emplace_back();
            c.fd = fd;
            c.ssl = SSL_new(ctx_);
            SSL_set_fd(c.ssl, fd);
            SSL_set_accept_state(c.ssl);
            std::lock_guard<std::mutex> guard(lock_);
            // Assigned under the lock because Connections() reads the counter from other threads.
            c.number = ++connections_;
        }
        // Only this thread adds answers, so it may count them unlocked.
        for (Connection& c : connections) {
            const std::size_t answeredBefore = answered_.size();
            ReadFrom(c);
            if (answered_.size() > answeredBefore)
                last = &c;
        }
        for (auto c = connections.begin(); c != connections.end();) {
            if (!c->ended) {
                ++c;
                continue;
            }
            // `last` is cleared before its connection is erased so it never dangles.
            if (last == &*c)
                last = nullptr;
            SSL_free(c->ssl);
            close(c->fd);
            c = connections.erase(c);
        }
    }
    // Reached only on stop. Connections still open are freed here.
    for (Connection& c : connections) {
        SSL_free(c.ssl);
        close(c.fd);
    }
}

void TlsRegistrar::ReadFrom(Connection& c)
{
    char buffer[4096];
    for (;;) {
        // In accept state the first reads also drive the handshake. The loop reads until OpenSSL
        // wants more data that is not yet there.
        const int n = SSL_read(c.ssl, buffer, sizeof buffer);
        if (n > 0) {
            c.handshaken = true;
            c.input.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        const int error = SSL_get_error(c.ssl, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (SSL_is_init_finished(c.ssl))
                c.handshaken = true;
            break;
        }
        // Any other result, a close or an error, ends the connection. It counts as a failed
        // handshake if no data was ever read and the handshake never finished. ERR_clear_error
        // empties this thread's error queue so it cannot affect SSL_get_error on the next
        // connection.
        std::lock_guard<std::mutex> guard(lock_);
        if (!c.handshaken && !SSL_is_init_finished(c.ssl))
            ++failedHandshakes_;
        log_ += "-- connection " + std::to_string(c.number) + " ended\n";
        c.ended = true;
        ERR_clear_error();
        break;
    }
    // Each complete message is cut off, logged and, if it is a REGISTER, answered. Other messages
    // are only logged, and a partial rest stays in `input`.
    for (std::size_t length; (length = wholeMessage(c.input)) > 0;) {
        const std::string message = c.input.substr(0, length);
        c.input.erase(0, length);
        {
            std::lock_guard<std::mutex> guard(lock_);
            log_ += "-- read on connection " + std::to_string(c.number) + ":\n" + message;
        }
        if (message.rfind("REGISTER ", 0) == 0)
            Answer(c, message);
    }
}

void TlsRegistrar::Answer(Connection& c, const std::string& request)
{
    // "Expires: 0" is an unregister, answered without a Contact line. A missing Expires gives
    // 3600, so Expires 600 yields ";expires=600" and none yields ";expires=3600".
    const std::string expires = header(request, "Expires");
    const bool unregister = expires == "0";
    std::string to = header(request, "To");
    // A To tag is added only when the request has none.
    if (to.find(";tag=") == std::string::npos)
        to += ";tag=registrar";
    std::string answer = "SIP/2.0 200 OK\r\nVia: " + header(request, "Via") + "\r\nFrom: " + header(request, "From")
        + "\r\nTo: " + to + "\r\nCall-ID: " + header(request, "Call-ID") + "\r\nCSeq: " + header(request, "CSeq")
        + "\r\n";
    if (!unregister)
        answer += "Contact: " + header(request, "Contact") + ";expires=" + (expires.empty() ? "3600" : expires) + "\r\n";
    answer += "Content-Length: 0\r\n\r\n";
    SSL_write(c.ssl, answer.data(), static_cast<int>(answer.size()));
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded after the answer is written, and waiters are woken to recheck their count.
    answered_.push_back({c.number, Clock::now(), unregister});
    changed_.notify_all();
}

} // namespace testsupport
