#pragma once

// Signals, the wire form of their samples and a real loopback TCP client for the audio bridge tests.

#include "channel/audio/SkypeAudioFormat.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace audiotest {

using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

// The bridges' states can last a single frame: waits for them poll often.
constexpr std::chrono::microseconds kFramePoll{200};

inline Samples sine(double hz, double rate, double amplitude, std::size_t count, std::size_t offset = 0)
{
    Samples out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i + offset) / rate;
        out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * t)));
    }
    return out;
}

inline Bytes toWire(const Samples& samples)
{
    Bytes bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        skypeaudio::encodeSample(samples[i], &bytes[2 * i]);
    }
    return bytes;
}

inline Samples fromWire(const Bytes& bytes)
{
    Samples samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = skypeaudio::decodeSample(&bytes[2 * i]);
    }
    return samples;
}

// A stand-in for the Skype client's end of one audio connection, on 127.0.0.1.
class LoopbackAudioClient {
public:
    explicit LoopbackAudioClient(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port << ": " << errno;
            closeNow();
            return;
        }
        // Each chunk goes out as its own segment, so the bridge really sees the odd sizes.
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~LoopbackAudioClient() { closeNow(); }
    LoopbackAudioClient(const LoopbackAudioClient&) = delete;
    LoopbackAudioClient& operator=(const LoopbackAudioClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends `bytes` in pieces of `chunk` bytes (the last may be shorter).
    bool sendChunked(const std::uint8_t* bytes, std::size_t size, std::size_t chunk)
    {
        for (std::size_t done = 0; done < size;) {
            const std::size_t piece = std::min(chunk, size - done);
            std::size_t pieceDone = 0;
            while (pieceDone < piece) {
                const ssize_t sent = send(fd_, bytes + done + pieceDone, piece - pieceDone, MSG_NOSIGNAL);
                if (sent <= 0) {
                    return false;
                }
                pieceDone += static_cast<std::size_t>(sent);
            }
            done += piece;
        }
        return true;
    }

    // Receives exactly `size` bytes with reads of at most `chunk` bytes each.
    bool receiveExactly(std::size_t size, std::size_t chunk, Bytes& out)
    {
        out.resize(size);
        for (std::size_t done = 0; done < size;) {
            if (!waitReadable()) {
                return false;
            }
            const ssize_t got = recv(fd_, out.data() + done, std::min(chunk, size - done), 0);
            if (got <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    // Everything that arrives until nothing more is queued right now.
    Bytes drainAvailable()
    {
        Bytes all;
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) {
                return all;
            }
            all.insert(all.end(), buffer, buffer + got);
        }
    }

    // True when the bridge closes this connection (end of stream or reset).
    bool waitClosedByPeer()
    {
        std::uint8_t buffer[4096];
        for (;;) {
            if (!waitReadable()) {
                return false;
            }
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno == ECONNRESET)) {
                return true;
            }
            if (got < 0) {
                return false;
            }
        }
    }

    void closeNow()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    bool waitReadable()
    {
        pollfd p{fd_, POLLIN, 0};
        const int limitMs = static_cast<int>(testsupport::kPatience.count());
        return poll(&p, 1, limitMs) == 1;
    }

    int fd_ = -1;
};

} // namespace audiotest
