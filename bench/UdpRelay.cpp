// The reference of a call run: a minimal relay that does the gateway's socket work and the same
// per-packet codec and SRTP work, called directly, and nothing else, so that the ratio against it is
// the gateway's own overhead. Per call: one UDP socket for RTP, and the two TCP connections of the
// Skype side. A received datagram is unprotected (libsrtp), decoded (spandsp's G.711 or libgsm),
// doubled to 16 kHz and written to the player connection in one 640-byte write; a readable capture
// connection is read once and its latest 20 ms halved to 8 kHz; and one sender thread, sleeping to
// absolute 20 ms deadlines, encodes each call's latest frame, protects it and sends it.

#include "CallChild.h"
#include "RawSrtp.h"

#include <gsm.h>
extern "C" {
#include <spandsp.h>
}

#include <arpa/inet.h>
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

// One 20 ms frame at 8 kHz.
constexpr int kSamples = 160;

// One direction's codec, called directly.
class RawCodec {
public:
    // Creating a GSM state selects GSM; without one, the codec is G.711 µ-law.
    explicit RawCodec(bool gsmCodec) : gsmState(gsmCodec ? gsm_create() : nullptr)
    {
        if (!gsmState)
            g711State = g711_init(nullptr, G711_ULAW);
    }
    ~RawCodec()
    {
        if (gsmState)
            gsm_destroy(gsmState);
        if (g711State)
            g711_free(g711State);
    }
    RawCodec(const RawCodec&) = delete;
    RawCodec& operator=(const RawCodec&) = delete;

    // GSM always makes a 33-byte frame from 160 samples; G.711 makes one byte per sample, so 160
    // bytes.
    int Encode(std::int16_t* pcm, unsigned char* out)
    {
        if (gsmState) {
            gsm_encode(gsmState, pcm, out);
            return 33;
        }
        return g711_encode(g711State, out, pcm, kSamples);
    }
    // A GSM payload shorter than one 33-byte frame leaves pcm as it was. G.711 decodes at most 160
    // bytes, one sample each.
    void Decode(const unsigned char* payload, int bytes, std::int16_t* pcm)
    {
        if (gsmState) {
            if (bytes >= 33)
                gsm_decode(gsmState, const_cast<unsigned char*>(payload), pcm);
            return;
        }
        g711_decode(g711State, pcm, payload, std::min(bytes, kSamples));
    }

private:
    gsm gsmState = nullptr;
    g711_state_t* g711State = nullptr;
};

// Everything one call needs: its sockets, the PBX destination, its two codecs and its SRTP
// sessions. The SRTP members stay null when the run uses no SRTP.
struct RelayCall {
    int udp = -1;
    int captureListen = -1;
    int playerListen = -1;
    int capture = -1;
    int player = -1;
    sockaddr_in pbx{};
    std::unique_ptr<RawCodec> decoder;
    std::unique_ptr<RawCodec> encoder;
    std::unique_ptr<RawSrtp> unprotect;
    std::unique_ptr<RawSrtp> protect;
    // The Skype side's latest 20 ms at 8 kHz; written by the receiver, read by the sender (the
    // reference does not care for the tearing a lock would prevent).
    std::int16_t captured[kSamples] = {};
};

// Listens on a loopback port chosen by the kernel and reports that port. The process exits with
// status 4 if binding, listening or reading the port back fails.
int Listener(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        _exit(4);
    *port = ntohs(local.sin_port);
    return fd;
}

// Accepted connections are non-blocking so that neither worker thread waits on one call.
// TCP_NODELAY sends each small write at once instead of holding it back to merge it with later
// ones. A failed accept ends the process with status 5.
int Accept(int listener)
{
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        _exit(5);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Runs forever on its own thread. One epoll set holds every call's UDP socket and capture
// connection, tagged 2*i and 2*i+1. Halving an event's tag gives the call's index, and its parity
// tells the two sockets apart.
void Receive(std::vector<RelayCall>& calls)
{
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i * 2;
        epoll_ctl(epoll, EPOLL_CTL_ADD, calls[i].udp, &event);
        event.data.u64 = i * 2 + 1;
        epoll_ctl(epoll, EPOLL_CTL_ADD, calls[i].capture, &event);
    }
    epoll_event events[64];
    unsigned char buffer[2048];
    std::int16_t pcm[kSamples] = {};
    unsigned char frame[640] = {};
    for (;;) {
        const int ready = epoll_wait(epoll, events, 64, -1);
        for (int e = 0; e < ready; ++e) {
            RelayCall& call = calls[events[e].data.u64 / 2];
            if (events[e].data.u64 % 2 == 1) {
                // Each 4 bytes are two little-endian 16 kHz samples averaged into one 8 kHz
                // sample; for example, 1000 and 2000 give 1500. At most 160 samples are written,
                // so only the first 640 bytes of this read count.
                const ssize_t got = recv(call.capture, buffer, sizeof buffer, MSG_DONTWAIT);
                for (int i = 0; i + 4 <= got && i / 4 < kSamples; i += 4) {
                    const auto a = static_cast<std::int16_t>(buffer[i] | (buffer[i + 1] << 8));
                    const auto b = static_cast<std::int16_t>(buffer[i + 2] | (buffer[i + 3] << 8));
                    call.captured[i / 4] = static_cast<std::int16_t>((a + b) / 2);
                }
                continue;
            }
            // As the engine does: at most five datagrams per wake-up.
            for (int d = 0; d < 5; ++d) {
                // On a non-blocking socket, a negative result ends the burst once no datagram is
                // waiting.
                const ssize_t got = recv(call.udp, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got < 0)
                    break;
                int length = static_cast<int>(got);
                // The datagram is skipped when it is shorter than a 12-byte RTP header, either
                // before or after SRTP removes its tag, or when libsrtp rejects it.
                if (length < 12 || (call.unprotect && !call.unprotect->Unprotect(buffer, &length)) || length < 12)
                    continue;
                call.decoder->Decode(buffer + 12, length - 12, pcm);
                // Doubles the rate by interpolation: each sample is followed by the mean of itself
                // and the next, and the last sample is repeated. For example, 100 then 300 become
                // 100, 200, 300. Written little-endian, this gives 160 × 2 samples × 2 bytes = 640
                // bytes.
                for (int i = 0; i < kSamples; ++i) {
                    const int next = i + 1 < kSamples ? pcm[i + 1] : pcm[i];
                    const auto between = static_cast<std::int16_t>((pcm[i] + next) / 2);
                    for (int half = 0; half < 2; ++half) {
                        const auto value = static_cast<std::uint16_t>(half == 0 ? pcm[i] : between);
                        frame[4 * i + 2 * half] = static_cast<unsigned char>(value & 0xFF);
                        frame[4 * i + 2 * half + 1] = static_cast<unsigned char>(value >> 8);
                    }
                }
                // MSG_DONTWAIT keeps a slow player connection from stalling the receive loop;
                // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE.
                [[maybe_unused]] const ssize_t sent = send(call.player, frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
    }
}

// Runs forever on its own thread, sending one packet to each call's PBX port every 20 ms. Absolute
// deadlines keep the period from drifting by however long the sending itself takes.
void Send(std::vector<RelayCall>& calls, int payloadType)
{
    // 0x80 is RTP version 2 with no padding, extension or CSRCs; the SSRC bytes 8 to 11 stay zero.
    unsigned char packet[2048] = {0x80};
    std::int16_t pcm[kSamples];
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (std::uint32_t n = 0;; ++n) {
        deadline.tv_nsec += 20000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_nsec -= 1000000000;
            ++deadline.tv_sec;
        }
        // Sleeps again if a signal interrupts the sleep; because the deadline is absolute, the
        // retry waits only for what remains.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        // The timestamp advances by 160 per packet, one per 8 kHz sample. The sequence number is
        // the low 16 bits of n; for example, n = 300 gives the bytes 1 and 44.
        const std::uint32_t timestamp = n * kSamples;
        for (RelayCall& call : calls) {
            packet[1] = static_cast<unsigned char>(payloadType);
            packet[2] = static_cast<unsigned char>(n >> 8);
            packet[3] = static_cast<unsigned char>(n);
            for (int i = 0; i < 4; ++i)
                packet[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
            // Copies the shared frame first, so the encoder works on one snapshot while the
            // receiver thread may be rewriting captured.
            std::memcpy(pcm, call.captured, sizeof pcm);
            int length = 12 + call.encoder->Encode(pcm, packet + 12);
            // A packet that libsrtp refuses to protect is not sent.
            if (call.protect && !call.protect->Protect(packet, &length))
                continue;
            sendto(call.udp, packet, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&call.pbx), sizeof call.pbx);
        }
    }
}

} // namespace

// Builds every call before the run. The ports and outbound keys go into ends, which is passed to
// ServeRun. The callback accepts the connections and starts the two worker threads.
void RunRelayChild(const ChildSetup& setup)
{
    std::vector<RelayCall> calls(setup.pbxPorts.size());
    std::vector<CallEnds> ends(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        RelayCall& call = calls[i];
        // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
        call.udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        if (bind(call.udp, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(call.udp, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            _exit(4);
        ends[i].rtpPort = ntohs(local.sin_port);
        call.captureListen = Listener(&ends[i].capturePort);
        call.playerListen = Listener(&ends[i].playerPort);
        call.pbx.sin_family = AF_INET;
        call.pbx.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        call.pbx.sin_port = htons(static_cast<std::uint16_t>(setup.pbxPorts[i]));
        const bool gsmCodec = std::strcmp(setup.config.codec, "GSM") == 0;
        call.decoder = std::make_unique<RawCodec>(gsmCodec);
        call.encoder = std::make_unique<RawCodec>(gsmCodec);
        if (setup.config.suite != 0) {
            // Inbound packets use the PBX's key for this call. Outbound packets use a fresh random
            // key, stored in ends[i].key beside the ports.
            call.unprotect = std::make_unique<RawSrtp>(setup.config.suite, setup.pbxKeys[i].data(), false);
            RandomKey(ends[i].key);
            call.protect = std::make_unique<RawSrtp>(setup.config.suite, ends[i].key, true);
        }
    }
    ServeRun(setup.controlFd, ends, [&] {
        for (RelayCall& call : calls) {
            // The listening sockets are blocking, so this waits for each call's capture connection
            // and then its player connection, in call order.
            call.capture = Accept(call.captureListen);
            call.player = Accept(call.playerListen);
        }
        // The detached threads never return. They share calls: the receiver writes captured, and
        // the sender reads it.
        std::thread(Receive, std::ref(calls)).detach();
        std::thread(Send, std::ref(calls), setup.config.payloadType).detach();
        return true;
    });
}

} // namespace bench
