#pragma once

#include "channel/audio/CaptureFrameQueue.h"
#include "channel/audio/CaptureReactor.h"
#include "channel/audio/CaptureStreamDecoder.h"
#include "channel/audio/SkypeAudioFormat.h"
#include "channel/audio/WireFrameWriter.h"
#include "common/CritLock.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// One client connection of an audio bridge. In receive mode the process's capture reactor reads the client's
// stream and this decodes it into 8 kHz frames for readFrame, which also reads what has arrived itself when the
// reactor is behind; in send mode sendFrame passes 20 ms of 16 kHz audio to the client.
class CSockSender : private CCaptureReactor::Reader {
public:
    enum Mode { receive = 0, send = 1 };

    // Kernel send buffer of a send-mode socket: a client that falls behind builds up at most a few hundred
    // milliseconds of delay before its audio is dropped.
    static constexpr int kSendBufferBytes = 8192;

    CSockSender();
    virtual ~CSockSender();

    CSockSender(const CSockSender&) = delete;
    CSockSender& operator=(const CSockSender&) = delete;

    // Takes the socket over, sets its options and, in receive mode, has the capture reactor read it.
    // 1 on success; 0 when the reactor cannot watch it (the socket is then closed).
    int init(int mode, platform::UniqueFd socket);

    int mode() const { return m_mode; }

    // Receive mode: fills `count` samples of 8 kHz audio (see CCaptureFrameQueue). Audio that has reached the
    // socket is taken first even when the reactor has not read it yet: a reactor thread held up on a loaded
    // machine must not turn audio that is already here into silence.
    void readFrame(std::int16_t* samples, int count);
    int queuedSamples();
    // Drops all but the newest `count` samples received and not yet read.
    void keepNewestQueued(int count);

    // Send mode: one frame of kSkypeFrameSamples at 16 kHz, without ever waiting for the client: a frame the
    // socket cannot take is dropped (see CWireFrameWriter). A broken connection ends it.
    void sendFrame(const std::int16_t* samples);
    std::uint64_t droppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }

    // The client closed the connection or it failed; nothing more comes from it or goes to it.
    bool ended() const { return m_ended.load(std::memory_order_acquire); }

private:
    enum class Received { audio, nothing, ended };

    // Receive mode, on the reactor thread.
    bool onReadable(int fd) override;
    void onEnded() override;
    // Receive mode: one read of the socket into the frames; m_lock held.
    Received receiveOnce();

    std::atomic<bool> m_ended{false};
    int m_mode = receive;
    platform::UniqueFd m_socket;
    // Receive mode: the socket's registration with the reactor, 0 when none.
    std::uint64_t m_watch = 0;

    // Receive mode: the socket's reads, the decoder and the frames, guarded by m_lock: both the reactor and
    // readFrame read the socket, and the stream's bytes must be decoded in the order they came.
    CCriticalSection m_lock;
    CCaptureFrameQueue m_frames;
    CCaptureStreamDecoder m_decoder;

    // Send mode.
    std::mutex m_sendLock;
    CWireFrameWriter m_writer;
    std::atomic<std::uint64_t> m_dropped{0};
};
