#pragma once

#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <mutex>
#include <stop_token>
#include <unordered_map>

// The one thread that reads the client streams of every capture bridge in the process: a thread of its own per
// connection woke once per 20 ms frame of each call, where one thread waiting on all of them with epoll wakes
// once for whatever is ready. Started with the first connection, it then stays for the process's life, blocked
// while there is nothing to read.
class CCaptureReactor {
public:
    class Reader {
    public:
        // The socket is readable (or has an end or error to report). False when the connection has ended: the
        // socket is then taken out of the watch and onEnded follows at once.
        virtual bool onReadable(int fd) = 0;
        // The connection has left the watch; its socket may be closed now.
        virtual void onEnded() = 0;

    protected:
        ~Reader() = default;
    };

    // The process's reactor.
    static CCaptureReactor& instance();

    // Watches `fd` and calls the reader on the reactor thread whenever it is readable, until remove (or until
    // the reader reports its end). 0 when the watch cannot be set up, else the registration's token.
    std::uint64_t add(int fd, Reader* reader);
    // Ends the registration: once this returns, the reader is never called again for it, and no call is still
    // running. Must not be called from a reader's own callbacks. Nothing for an ended or unknown token.
    void remove(std::uint64_t token);

private:
    struct Registration {
        int fd = -1;
        Reader* reader = nullptr;
    };

    CCaptureReactor();
    void run(const std::stop_token& stop);
    void dispatch(std::uint64_t token);

    // Guards the registrations and is held while readers run, so that remove waits for one in flight.
    std::mutex m_lock;
    std::unordered_map<std::uint64_t, Registration> m_registrations;
    std::uint64_t m_nextToken = 1;
    platform::UniqueFd m_epoll;
    platform::OwnedThread m_thread;
};
