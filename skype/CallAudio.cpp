#include "skype/CallAudio.h"

#include "skype/protocol/SkypeProtocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace skype {

int connectLoopback(int port, std::string& error)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The socket is non-blocking so that the connect can be bounded by the poll below.
    if (result != 0 && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        result = poll(&waiting, 1, 3000);
        // Preset so that a poll that times out or fails is reported as a time-out.
        int failure = ETIMEDOUT;
        socklen_t length = sizeof failure;
        if (result == 1)
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
        errno = failure;
        result = failure == 0 ? 0 : -1;
    }
    if (result != 0) {
        error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    // Back to blocking for the later sends and reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int on = 1;
    // Frames are small and go out at once instead of being held back to be combined.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void RecordBuffer::append(const char* bytes, std::size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // The low byte waits in `half_` across calls: a chunk ending in 0x34 followed by one
        // starting with 0x12 gives the sample 0x1234.
        if (haveHalf_) {
            samples_.push_back(static_cast<std::int16_t>(half_ | (byte << 8)));
            haveHalf_ = false;
        } else {
            half_ = byte;
            haveHalf_ = true;
        }
    }
}

std::vector<std::int16_t> RecordBuffer::samples() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, taken under the lock while the recorder may still be appending.
    return samples_;
}

AudioSender::AudioSender(int socket, PlaySource source, std::shared_ptr<const std::atomic<bool>> flowing,
                         std::shared_ptr<SendTiming> timing)
    : socket_(socket), source_(std::move(source)), flowing_(std::move(flowing)), timing_(std::move(timing))
{
    thread_.startOrThrow([this](std::stop_token stop) { run(stop); }, [this] { wakeForStop(); });
}

AudioSender::~AudioSender()
{
    stop();
    close(socket_);
}

void AudioSender::stop()
{
    thread_.stop();
}

void AudioSender::wakeForStop()
{
    // Taking the lock orders the wake-up after the thread's last look at its token.
    { std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_all();
    shutdown(socket_, SHUT_RDWR); // ends a send that the other side has stopped reading
}

void AudioSender::run(const std::stop_token& stop)
{
    // Best effort: where the system refuses, the sender keeps its ordinary scheduling.
    sched_param realTime{};
    // The lowest real-time priority.
    realTime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
    constexpr auto kFrame = std::chrono::milliseconds(skypeproto::kAudioFrameMs);
    std::int16_t samples[skypeproto::kAudioFrameSamples];
    char bytes[sizeof samples];
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        // Deadlines advance by whole frames from the start, not from the time of waking, so a late
        // tick does not push later ones back.
        deadline += kFrame;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // True only when a stop was requested; reaching the deadline returns false.
            if (wake_.wait_until(lock, deadline, [&stop] { return stop.stop_requested(); }))
                return;
        }
        const auto late = std::chrono::steady_clock::now() - deadline;
        // Reported only when more than a whole frame late.
        if (late > kFrame)
            timing_->lateTick(deadline, late);
        if (flowing_->load()) {
            source_.fill(samples, skypeproto::kAudioFrameSamples);
            timing_->soundSent(deadline);
        } else {
            // Silence keeps frames going at the same pace while no sound flows.
            std::memset(samples, 0, sizeof samples);
        }
        for (int i = 0; i < skypeproto::kAudioFrameSamples; ++i) {
            // The bit pattern, low byte first.
            const auto value = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<char>(value & 0xff);
            bytes[2 * i + 1] = static_cast<char>(value >> 8);
        }
        // A failed send, including one ended by the stop's shutdown, ends the thread.
        if (!skypeproto::sendAll(socket_, std::string_view(bytes, sizeof bytes)))
            return;
    }
}

AudioRecorder::AudioRecorder(int socket, std::shared_ptr<RecordBuffer> buffer)
    : socket_(socket), buffer_(std::move(buffer))
{
    // The other side's end or the stop's shutdown ends the read.
    thread_.startOrThrow([this](std::stop_token) { run(); }, [this] { shutdown(socket_, SHUT_RDWR); });
}

AudioRecorder::~AudioRecorder()
{
    stop();
    close(socket_);
}

void AudioRecorder::stop()
{
    thread_.stop();
}

void AudioRecorder::run()
{
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the other side's end; a negative value is an error other than an interruption.
        if (got <= 0)
            break;
        buffer_->append(chunk, static_cast<std::size_t>(got));
    }
    // Lets the other side see the end as well.
    shutdown(socket_, SHUT_RDWR);
}

} // namespace skype
