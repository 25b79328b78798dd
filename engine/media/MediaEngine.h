#pragma once

// Starts the media machinery of the process: the RTP and RTCP receive threads, then the media
// timer, the RTP port pool's range from the engine settings, and libsrtp. True only when the
// threads run; the pool and libsrtp are prepared in any case.
bool StartMediaEngine();

// Stops the receive threads and the media timer and waits for them. True when both receive
// threads were running.
bool StopMediaEngine();

// Another part of the process whose descriptor the RTP receive thread serves beside the calls' sockets
// (typically an epoll set of its own), so that no thread of its own has to wake for it.
class MediaReceiveGuest {
public:
    // On the RTP receive thread, whenever the guest's descriptor is readable.
    virtual void OnReady() = 0;
    // The receive threads have stopped, so nothing serves the guest until the engine starts again.
    virtual void OnReceivingStopped() = 0;

protected:
    ~MediaReceiveGuest() = default;
};

// Watches `fd` for the process's life, whether the engine runs now or starts later; the guest must live as
// long. False when it cannot be watched.
bool AddMediaReceiveGuest(int fd, MediaReceiveGuest* guest);

// Whether the receive threads run now.
bool MediaEngineReceiving();
