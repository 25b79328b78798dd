#pragma once

#include "platform/OwnedThread.h"
#include "skype/PlaySource.h"
#include "skype/SendTiming.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace skype {

// Connects to 127.0.0.1:port within a few seconds; the socket, or -1 with a reason.
int connectLoopback(int port, std::string& error);

// Everything that arrived over a call's incoming audio connections, as 16 kHz samples.
class RecordBuffer {
public:
    void append(const char* bytes, std::size_t count);
    std::vector<std::int16_t> samples() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    bool haveHalf_ = false; // a sample's first byte arrived without its second
    unsigned char half_ = 0;
};

// Streams a call's audio to a port: one 20 ms frame per deadline, the deadlines a fixed 20 ms apart from
// the start (a late frame is sent at once, so the stream keeps real time on average). The source advances
// only while `flowing` is set; otherwise the frame is silence. The sending thread asks for real-time
// scheduling, as the audio threads of desktop clients do: a client's sound card keeps time on a busy
// computer, and a sender held up for a tenth of a second would be a gap that no gateway can fill. When the
// computer holds it up all the same, `timing` keeps when and for how long.
class AudioSender {
public:
    AudioSender(int socket, PlaySource source, std::shared_ptr<const std::atomic<bool>> flowing,
                std::shared_ptr<SendTiming> timing);
    ~AudioSender();
    AudioSender(const AudioSender&) = delete;
    AudioSender& operator=(const AudioSender&) = delete;

    void stop();

private:
    void run(const std::stop_token& stop);
    void wakeForStop();

    int socket_;
    PlaySource source_;
    std::shared_ptr<const std::atomic<bool>> flowing_;
    std::shared_ptr<SendTiming> timing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    platform::OwnedThread thread_;
};

// Reads a call's audio from a port into a RecordBuffer until the other side closes or the recorder is
// stopped; at the other side's end it closes its own, so the sender knows that everything was read.
class AudioRecorder {
public:
    AudioRecorder(int socket, std::shared_ptr<RecordBuffer> buffer);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    void stop();

private:
    void run();

    int socket_;
    std::shared_ptr<RecordBuffer> buffer_;
    platform::OwnedThread thread_;
};

} // namespace skype
