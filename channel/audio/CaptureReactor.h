#pragma once

#include "engine/media/MediaEngine.h"
#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <mutex>
#include <stop_token>
#include <unordered_map>

// Reads the client streams of every capture bridge in the process from one thread: a thread of its own per
// connection woke once per 20 ms frame of each call, where one thread waiting on all of them with epoll wakes
// once for whatever is ready. That thread is the media engine's RTP receive thread when the engine runs: the
// streams' audio and the calls' RTP then arrive to one thread, as the PBX's and the client's packets of a call
// come at about the same time. When a connection comes while the engine does not receive, or the engine stops
// receiving while connections are watched, a thread of the reactor's own is started; it then stays for the
// process's life, blocked while there is nothing to read.
class CCaptureReactor final : private MediaReceiveGuest {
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
    // Never destroyed: bridges released while the process exits still find it.
    ~CCaptureReactor() = default;
    // On the media engine's RTP thread: the watch has ready connections.
    void OnReady() override;
    void OnReceivingStopped() override;
    // Starts the reactor's own thread unless it runs; m_lock held.
    bool startOwnThread();
    void run(const std::stop_token& stop);
    // Waits up to `timeoutMs` (-1: without end) for ready connections and serves them. False when the epoll
    // set itself failed.
    bool serveReady(int timeoutMs);
    void dispatch(std::uint64_t token);

    // Guards the registrations and is held while readers run, so that remove waits for one in flight.
    std::mutex m_lock;
    std::unordered_map<std::uint64_t, Registration> m_registrations;
    std::uint64_t m_nextToken = 1;
    platform::UniqueFd m_epoll;
    // Whether the media engine's RTP thread watches m_epoll (whenever that thread runs).
    bool m_guestOfEngine = false;
    platform::OwnedThread m_thread{"vt-capture"};
};
