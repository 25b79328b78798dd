#include "channel/audio/SockSender.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

void setOption(int fd, int level, int name, const void* value, socklen_t size)
{
    // Best effort: a socket that refuses an option still carries audio.
    [[maybe_unused]] const int result = setsockopt(fd, level, name, value, size);
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

CSockSender::CSockSender() = default;

CSockSender::~CSockSender()
{
    // Once the registration is gone the reactor no longer reads, so the socket can close.
    if (m_watch != 0) {
        CCaptureReactor::instance().remove(m_watch);
    }
    CCritLock lock(m_lock);
    std::lock_guard guard(m_sendLock);
    m_socket.reset();
}

int CSockSender::init(int mode, platform::UniqueFd socket)
{
    m_socket = std::move(socket);
    const int fd = m_socket.get();
    const int on = 1;
    const int off = 0;
    const linger lingerOption{0, 500};
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off);
    setOption(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
    m_mode = mode == send ? send : receive;
    if (m_mode == send) {
        setOption(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
        return 1;
    }
    m_watch = CCaptureReactor::instance().add(fd, this);
    if (m_watch == 0) {
        m_socket.reset();
        m_ended.store(true, std::memory_order_release);
        return 0;
    }
    return 1;
}

CSockSender::Received CSockSender::receiveOnce()
{
    if (!m_socket.valid()) {
        return Received::ended;
    }
    std::uint8_t buffer[2048];
    const ssize_t received = recv(m_socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (received < 0 && (errno == EINTR || wouldBlock(errno))) {
        return Received::nothing;
    }
    if (received <= 0) {
        return Received::ended;
    }
    m_decoder.feed(buffer, static_cast<std::size_t>(received), [this](const std::int16_t* frame) {
        m_frames.push(frame, skypeaudio::kEngineFrameSamples);
    });
    return Received::audio;
}

bool CSockSender::onReadable(int)
{
    // One read per readiness, as the client writes 20 ms at a time: what is left is reported again at once.
    CCritLock lock(m_lock);
    return receiveOnce() != Received::ended;
}

void CSockSender::onEnded()
{
    // Closing at once lets the client see the end; the lock keeps readFrame off the socket meanwhile.
    CCritLock lock(m_lock);
    m_socket.reset();
    m_ended.store(true, std::memory_order_release);
}

void CSockSender::readFrame(std::int16_t* samples, int count)
{
    CCritLock lock(m_lock);
    // The end of the stream is left to the reactor, which takes the socket out of its watch before it closes.
    while (m_frames.queued() < count && receiveOnce() == Received::audio) {
    }
    m_frames.read(samples, count);
}

void CSockSender::keepNewestQueued(int count)
{
    CCritLock lock(m_lock);
    m_frames.keepNewest(count);
}

int CSockSender::queuedSamples()
{
    CCritLock lock(m_lock);
    return m_frames.queued();
}

void CSockSender::sendFrame(const std::int16_t* samples)
{
    std::lock_guard guard(m_sendLock);
    if (m_mode != send || !m_socket.valid()) {
        return;
    }
    std::uint8_t frame[skypeaudio::kSkypeFrameBytes];
    for (int i = 0; i < skypeaudio::kSkypeFrameSamples; ++i) {
        skypeaudio::encodeSample(samples[i], frame + 2 * i);
    }
    const int fd = m_socket.get();
    const auto result = m_writer.write(frame, [fd](const std::uint8_t* data, std::size_t size) {
        return ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
    if (result == CWireFrameWriter::Result::Dropped) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    } else if (result == CWireFrameWriter::Result::Failed) {
        // The client is gone: nothing more goes to it.
        m_socket.reset();
        m_ended.store(true, std::memory_order_release);
    }
}
