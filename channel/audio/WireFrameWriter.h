#pragma once

#include "channel/audio/SkypeAudioFormat.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

// Writes fixed-size frames to a non-blocking byte stream without ever waiting. A frame the stream cannot take
// at all is dropped whole; a frame that goes out in part keeps its rest here, and that rest goes out before
// anything else, so the reader's stream never loses its sample alignment.
class CWireFrameWriter {
public:
    static constexpr int kFrameBytes = skypeaudio::kSkypeFrameBytes;

    enum class Result {
        Sent,    // all of it, or a part with the rest kept for later
        Dropped, // the stream is full: nothing of this frame was sent
        Failed,  // the stream is broken for good
    };

    // sendSome(const std::uint8_t* data, std::size_t size) -> ssize_t works like send(2) on a non-blocking
    // socket: bytes taken, or -1 with errno.
    template <class SendSome>
    Result write(const std::uint8_t* frame, SendSome&& sendSome)
    {
        Result result = flush(sendSome);
        if (result != Result::Sent) {
            return result;
        }
        std::memcpy(m_wire, frame, kFrameBytes);
        m_sent = 0;
        m_size = kFrameBytes;
        result = flush(sendSome);
        if (result == Result::Dropped && m_sent == 0) {
            m_size = 0; // nothing of it went out: forget it whole
        } else if (result == Result::Dropped) {
            result = Result::Sent;
        }
        return result;
    }

    bool hasRest() const { return m_sent < m_size; }

private:
    template <class SendSome>
    Result flush(SendSome& sendSome)
    {
        while (m_sent < m_size) {
            const ssize_t sent = sendSome(m_wire + m_sent, static_cast<std::size_t>(m_size - m_sent));
            if (sent > 0) {
                m_sent += static_cast<int>(sent);
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return Result::Dropped;
            } else {
                return Result::Failed;
            }
        }
        return Result::Sent;
    }

    std::uint8_t m_wire[kFrameBytes] = {};
    int m_sent = 0;
    int m_size = 0;
};
