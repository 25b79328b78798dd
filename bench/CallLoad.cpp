/*
 * Runs N media calls against a forked process under test and measures them. RunCalls makes a PBX
 * socket and SRTP key per call, forks the child, reads back each call's CallEnds, connects two
 * Skype-side TCP clients per call and waits for the child's kReady. A LoadGenerator then sends one
 * RTP packet and 640 bytes of audio per call every 20 ms from sender threads, while one receiver
 * thread records the kernel receive times of packets coming back; kWindowOpen and kWindowClose
 * bracket the measured window, and the child answers the close with a WindowReport. Analyse turns
 * the arrivals into lateness percentiles and losses, and finish sends kQuit, reaps the child and
 * closes the sockets.
 */
#include "CallLoad.h"

#include "BenchSignals.h"
#include "BenchTable.h"
#include "CallChild.h"
#include "GatewayCall.h"
#include "RawSrtp.h"
#include "tests/engine/media/MediaTestObjects.h"
#include "platform/FullIo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench {

bool WriteAll(int fd, const void* data, std::size_t size)
{
    return platform::writeFully(fd, data, size);
}

bool ReadAll(int fd, void* data, std::size_t size, int timeoutMs)
{
    auto* bytes = static_cast<unsigned char*>(data);
    // Each chunk waits in poll first, so the timeout applies to every wait for more bytes rather
    // than to the whole read; -1 waits without limit.
    while (size > 0) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, timeoutMs) <= 0)
            return false;
        const ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 means the peer closed before all bytes came.
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void ServeRun(int controlFd, const std::vector<CallEnds>& ends, const std::function<bool()>& waitConnected)
{
    // The ends go out as raw structs, read on the other side into the same type by the same
    // program.
    if (!WriteAll(controlFd, ends.data(), ends.size() * sizeof(CallEnds)))
        _exit(6);
    double cpuAtOpen = 0.0;
    std::uint64_t allocationsAtOpen = 0;
    std::int64_t switchesAtOpen = 0;
    for (;;) {
        char command = 0;
        // Commands wait without a timeout; a closed control socket ends the process with status 7.
        if (!ReadAll(controlFd, &command, 1, -1))
            _exit(7);
        if (command == kConnected) {
            // Any answer other than kReady makes the parent give up the run.
            const char answer = waitConnected() ? kReady : 'x';
            WriteAll(controlFd, &answer, 1);
        } else if (command == kWindowOpen) {
            cpuAtOpen = ProcessCpuSeconds();
            switchesAtOpen = ProcessContextSwitches();
            // A weak symbol that the program does not define has a null address, so allocations
            // stay -1 in the report.
            allocationsAtOpen = VtBenchAllocationCount ? VtBenchAllocationCount() : 0;
        } else if (command == kWindowClose) {
            // Every figure is the difference since the last open, except resident memory, which is
            // taken at the close.
            WindowReport report{ProcessCpuSeconds() - cpuAtOpen, -1, ProcessContextSwitches() - switchesAtOpen,
                                ProcessResidentKb()};
            if (VtBenchAllocationCount)
                report.allocations = static_cast<std::int64_t>(VtBenchAllocationCount() - allocationsAtOpen);
            WriteAll(controlFd, &report, sizeof report);
        } else {
            // Nothing to tidy: the kernel takes the sockets and threads back at once.
            _exit(0);
        }
    }
}

void RaiseFileLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is raised, up to the hard one.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

// One packet interval, 20 ms.
constexpr std::int64_t kPacketNs = 20000000;

struct Arrival {
    std::int64_t ns; // kernel receive time, CLOCK_REALTIME
    std::uint32_t timestamp;
    std::uint16_t sequence;
};

// One call's PBX and Skype ends in the load generator.
struct Peer {
    // Socket of the call's PBX side: sends RTP to the subject and receives its RTP back.
    int pbxFd = -1;
    int pbxPort = 0;
    std::array<unsigned char, 30> pbxKey{};
    std::unique_ptr<RawSrtp> protect;
    sockaddr_in subjectRtp{};
    int captureFd = -1;
    int playerFd = -1;
    // Sequence and SSRC are written into each RTP header this call sends; sent counts datagrams
    // the kernel accepted whole.
    std::uint16_t sequence = 0;
    std::uint32_t ssrc = 0;
    std::int64_t sent = 0;
    // Bytes read back from the player client; every 640 of them is one 20 ms frame.
    std::int64_t playerBytes = 0;
    std::vector<Arrival> arrivals;
};

std::int64_t RealtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int PbxSocket(int* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in local = mediatest::Loopback(0);
    socklen_t size = sizeof local;
    // Port 0 lets the kernel choose; getsockname reads back the port it picked.
    bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    *port = ntohs(local.sin_port);
    const int on = 1;
    // Makes every recvmsg on this socket carry the kernel's receive time as a control message.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return fd;
}

// The payloads the PBX side sends, one second of them, coded with the call's codec.
std::vector<std::vector<unsigned char>> EncodedSecond(const MediaConfig& config)
{
    auto codec = mediatest::MakeCodec(config.codec, config.payloadType);
    std::vector<std::vector<unsigned char>> payloads;
    for (const Frame& frame : VoiceLikeFrames()) {
        std::vector<unsigned char> payload(512);
        int bytes = static_cast<int>(payload.size());
        // The frame size is given in bytes (160 samples × 2); bytes holds the buffer size on entry
        // and the coded length on return.
        codec->Encode(frame.data(), kFrameSamples * 2, payload.data(), &bytes);
        payload.resize(static_cast<std::size_t>(bytes));
        payloads.push_back(payload);
    }
    return payloads;
}

// One second of Skype-side audio in the stream's format: 16 kHz little-endian.
std::vector<std::array<unsigned char, 640>> SkypeSecond()
{
    std::vector<std::array<unsigned char, 640>> frames;
    for (const Frame& frame : VoiceLikeFrames()) {
        std::array<unsigned char, 640> wire{};
        // Each 8 kHz sample is written twice, low byte first, giving 16 kHz: 160 samples × 2
        // copies × 2 bytes = 640 bytes per frame.
        for (int i = 0; i < kFrameSamples; ++i) {
            const auto value = static_cast<std::uint16_t>(frame[static_cast<std::size_t>(i)]);
            for (int copy = 0; copy < 2; ++copy) {
                wire[static_cast<std::size_t>(4 * i + 2 * copy)] = static_cast<unsigned char>(value & 0xFF);
                wire[static_cast<std::size_t>(4 * i + 2 * copy + 1)] = static_cast<unsigned char>(value >> 8);
            }
        }
        frames.push_back(wire);
    }
    return frames;
}

// Drives the traffic of every call in the parent: sender threads, each owning a disjoint range of
// peers, and one receiver thread that owns every peer's arrivals and playerBytes. Peers must stay
// in place until both StopSending and StopReceiving have joined their threads.
class LoadGenerator {
public:
    LoadGenerator(std::vector<Peer>& runPeers, const MediaConfig& runConfig) : peers(runPeers), config(runConfig)
    {
        payloads = EncodedSecond(config);
        skype = SkypeSecond();
    }

    void Start()
    {
        // All sender threads share one start, 5 ms ahead, so every call's packets fall on the same
        // 20 ms grid.
        const std::int64_t start = NowNs() + 5000000;
        // 200 calls per sender thread: 450 calls give threads for 0–200, 200–400 and 400–450.
        const std::size_t perThread = 200;
        for (std::size_t first = 0; first < peers.size(); first += perThread) {
            // A list, so the pointer handed to each thread stays valid as more lists are added.
            lateness.emplace_back();
            senders.emplace_back(&LoadGenerator::SendLoop, this, first, std::min(peers.size(), first + perThread), start,
                                 &lateness.back());
        }
        receiver = std::thread(&LoadGenerator::ReceiveLoop, this);
    }

    // Window bounds use the realtime clock so ReceiveLoop can compare them with kernel receive
    // stamps.
    void OpenWindow() { windowStart.store(RealtimeNs()); }
    void CloseWindow() { windowEnd.store(RealtimeNs()); }

    void StopSending()
    {
        stopSending.store(true);
        for (auto& sender : senders)
            sender.join();
    }
    void StopReceiving()
    {
        stopReceiving.store(true);
        receiver.join();
    }

    double GeneratorP99Ms() const
    {
        std::vector<double> all;
        for (const auto& values : lateness)
            all.insert(all.end(), values.begin(), values.end());
        return Percentile(all, 99.0);
    }
    std::int64_t WindowStart() const { return windowStart.load(); }
    std::int64_t WindowEnd() const { return windowEnd.load(); }

private:
    void SendLoop(std::size_t first, std::size_t last, std::int64_t start, std::vector<double>* late)
    {
        unsigned char packet[2048];
        // Deadlines are absolute from the start, so delays never accumulate: after an overrun the
        // next sleeps return at once until the thread is back on the grid.
        for (std::int64_t n = 0; !stopSending.load(); ++n) {
            const std::int64_t deadline = start + n * kPacketNs;
            timespec at{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            // How late this thread woke, in ms; GeneratorP99Ms reports its 99th percentile.
            late->push_back(static_cast<double>(NowNs() - deadline) / 1e6);
            // The coded second repeats every 50 packets while the RTP timestamp keeps advancing
            // 160 per packet.
            const auto& payload = payloads[static_cast<std::size_t>(n % kFrames)];
            const auto& audio = skype[static_cast<std::size_t>(n % kFrames)];
            const auto timestamp = static_cast<std::uint32_t>(n * kFrameSamples);
            for (std::size_t i = first; i < last; ++i) {
                Peer& peer = peers[i];
                // RTP version 2 with no padding, extension or CSRCs, so the header is exactly 12
                // bytes.
                packet[0] = 0x80;
                packet[1] = static_cast<unsigned char>(config.payloadType);
                // Sequence in network byte order, wrapping at 65 535.
                packet[2] = static_cast<unsigned char>(peer.sequence >> 8);
                packet[3] = static_cast<unsigned char>(peer.sequence);
                ++peer.sequence;
                for (int b = 0; b < 4; ++b) {
                    packet[4 + b] = static_cast<unsigned char>(timestamp >> (24 - 8 * b));
                    packet[8 + b] = static_cast<unsigned char>(peer.ssrc >> (24 - 8 * b));
                }
                std::memcpy(packet + 12, payload.data(), payload.size());
                int length = 12 + static_cast<int>(payload.size());
                // Encrypts in place and updates the length to what goes on the wire.
                if (peer.protect)
                    peer.protect->Protect(packet, &length);
                if (sendto(peer.pbxFd, packet, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&peer.subjectRtp), sizeof peer.subjectRtp) == length)
                    ++peer.sent;
                // The Skype client's 20 ms; a blocking write, so the stream never loses its alignment.
                [[maybe_unused]] const ssize_t written = send(peer.captureFd, audio.data(), audio.size(), MSG_NOSIGNAL);
            }
        }
    }

    void ReceiveLoop()
    {
        // Each event carries peer index × 2, plus 1 for the player socket, so one epoll set serves
        // both sockets of every call.
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < peers.size(); ++i) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i * 2;
            epoll_ctl(epoll, EPOLL_CTL_ADD, peers[i].pbxFd, &event);
            event.data.u64 = i * 2 + 1;
            epoll_ctl(epoll, EPOLL_CTL_ADD, peers[i].playerFd, &event);
        }
        epoll_event events[128];
        unsigned char buffer[4096];
        char control[256];
        while (!stopReceiving.load()) {
            // The 50 ms timeout lets the loop see stopReceiving even when nothing arrives.
            const int ready = epoll_wait(epoll, events, 128, 50);
            for (int e = 0; e < ready; ++e) {
                Peer& peer = peers[events[e].data.u64 / 2];
                if (events[e].data.u64 % 2 == 1) {
                    // Player data is only counted: drained until the socket has nothing more or is
                    // closed.
                    for (;;) {
                        const ssize_t got = recv(peer.playerFd, buffer, sizeof buffer, MSG_DONTWAIT);
                        if (got <= 0)
                            break;
                        peer.playerBytes += got;
                    }
                    continue;
                }
                for (;;) {
                    iovec data{buffer, sizeof buffer};
                    msghdr message{};
                    message.msg_iov = &data;
                    message.msg_iovlen = 1;
                    message.msg_control = control;
                    message.msg_controllen = sizeof control;
                    const ssize_t got = recvmsg(peer.pbxFd, &message, MSG_DONTWAIT);
                    // No more datagrams queued; back to epoll.
                    if (got < 0)
                        break;
                    // Shorter than an RTP header: not counted.
                    if (got < 12)
                        continue;
                    // The current time stands in if the datagram carries no kernel stamp.
                    std::int64_t at = RealtimeNs();
                    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                            timespec stamp{};
                            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                            at = static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
                        }
                    // Before OpenWindow the start bound is INT64_MAX, so warm-up packets are
                    // dropped here; after CloseWindow late ones are dropped too.
                    if (at < windowStart.load() || at > windowEnd.load())
                        continue;
                    // Timestamp and sequence are read from the header bytes, which SRTP leaves
                    // unencrypted.
                    const std::uint32_t timestamp = (std::uint32_t{buffer[4]} << 24) | (std::uint32_t{buffer[5]} << 16) |
                                                    (std::uint32_t{buffer[6]} << 8) | buffer[7];
                    const auto sequence = static_cast<std::uint16_t>((buffer[2] << 8) | buffer[3]);
                    peer.arrivals.push_back({at, timestamp, sequence});
                }
            }
        }
        close(epoll);
    }

    std::vector<Peer>& peers;
    const MediaConfig& config;
    std::vector<std::vector<unsigned char>> payloads;
    std::vector<std::array<unsigned char, 640>> skype;
    std::vector<std::thread> senders;
    std::list<std::vector<double>> lateness;
    std::thread receiver;
    std::atomic<bool> stopSending{false};
    std::atomic<bool> stopReceiving{false};
    // INT64_MAX start means no arrival counts yet; INT64_MAX end means no upper bound until
    // CloseWindow.
    std::atomic<std::int64_t> windowStart{INT64_MAX};
    std::atomic<std::int64_t> windowEnd{INT64_MAX};
};

// Lateness against each call's own grid (the earliest packet of the call defines it), losses.
void Analyse(std::vector<Peer>& peers, double windowSeconds, RunResult* result)
{
    std::vector<double> lateness;
    // Packets one call should deliver in the window: 3.0 s gives 150.
    const auto expected = static_cast<std::int64_t>(windowSeconds * 50.0);
    for (Peer& peer : peers) {
        const auto& arrivals = peer.arrivals;
        result->packetsToPbx += static_cast<std::int64_t>(arrivals.size());
        if (arrivals.empty()) {
            // A call with no arrivals lost its whole window.
            result->lostToPbx += expected;
            continue;
        }
        std::vector<double> own;
        double earliest = 1e300;
        for (const Arrival& a : arrivals) {
            // Slots from the call's first arrival; the signed cast makes an earlier timestamp give
            // a negative slot instead of a huge one.
            const auto slots = static_cast<std::int32_t>(a.timestamp - arrivals.front().timestamp) / kFrameSamples;
            const double late = static_cast<double>(a.ns - arrivals.front().ns - slots * kPacketNs) / 1e6;
            own.push_back(late);
            // Arrivals at 0, 19.5 and 40.2 ms give 0, -0.5 and 0.2 ms; shifting by the earliest,
            // -0.5, yields 0.5, 0 and 0.7, so the grid sits at the call's most punctual packet.
            earliest = std::min(earliest, late);
        }
        for (double late : own)
            lateness.push_back(late - earliest);
        // Slots covered from the first to the last timestamp, inclusive.
        const auto span = static_cast<std::int64_t>(
                              static_cast<std::int32_t>(arrivals.back().timestamp - arrivals.front().timestamp) /
                              kFrameSamples) + 1;
        std::int64_t distinct = 1;
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            distinct += arrivals[i].timestamp != arrivals[i - 1].timestamp ? 1 : 0;
        result->lostToPbx += std::max<std::int64_t>(0, span - distinct);
        // A call that stopped early or started late inside the window lost its missing slots too.
        result->lostToPbx += std::max<std::int64_t>(0, expected - span - 2);
    }
    result->p50Ms = Percentile(lateness, 50.0);
    result->p99Ms = Percentile(lateness, 99.0);
    // The 100th percentile is the largest lateness.
    result->maxMs = Percentile(lateness, 100.0);
    if (!lateness.empty())
        result->lateOverHalfTick = static_cast<double>(std::count_if(lateness.begin(), lateness.end(),
                                                                     [](double late) { return late > 2.5; })) /
                                   static_cast<double>(lateness.size());
}

// Processes spinning on every core, at the caller's priority, until the result goes.
class Spinners {
public:
    explicit Spinners(bool on)
    {
        if (!on)
            return;
        // At least one spinner even when the core count is reported as 0.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            // The child never leaves this loop; only the destructor's SIGKILL ends it.
            if (pid == 0) {
                volatile std::uint64_t spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            pids.push_back(pid);
        }
    }
    ~Spinners()
    {
        for (pid_t pid : pids) {
            // Each spinner is killed and then reaped, so none outlives the run.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

private:
    std::vector<pid_t> pids;
};

} // namespace

RunResult RunCalls(Subject subject, const MediaConfig& config, const RunOptions& options)
{
    RunResult result;
    RaiseFileLimit();
    std::vector<Peer> peers(static_cast<std::size_t>(options.calls));
    ChildSetup setup;
    setup.config = config;
    for (Peer& peer : peers) {
        peer.pbxFd = PbxSocket(&peer.pbxPort);
        RandomKey(peer.pbxKey.data());
        // The multiplier is odd, so distinct ports always give distinct SSRCs.
        peer.ssrc = static_cast<std::uint32_t>(peer.pbxPort) * 2654435761u;
        setup.pbxPorts.push_back(peer.pbxPort);
        setup.pbxKeys.push_back(peer.pbxKey);
        // Room for the window's packets plus slack, so the receiver thread rarely reallocates.
        peer.arrivals.reserve(static_cast<std::size_t>(options.windowSeconds * 50.0) + 100);
    }
    int control[2];
    // The child keeps control[1] and the parent control[0]; each closes the other's end after the
    // fork.
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control);
    const pid_t child = fork();
    // The child branch never returns: both Run...Child functions are noreturn.
    if (child == 0) {
        close(control[0]);
        setup.controlFd = control[1];
        if (subject == Subject::Gateway)
            RunGatewayChild(setup);
        RunRelayChild(setup);
    }
    close(control[1]);
    const int fd = control[0];
    // Every way out of the run passes through finish, so the child is told to quit and reaped and
    // every socket closed even after a failure; an empty failure means success.
    auto finish = [&](const char* failure) {
        result.failure = failure ? failure : "";
        const char quit = kQuit;
        WriteAll(fd, &quit, 1);
        close(fd);
        waitpid(child, nullptr, 0);
        for (Peer& peer : peers)
            for (int f : {peer.pbxFd, peer.captureFd, peer.playerFd})
                if (f >= 0)
                    close(f);
        return result;
    };

    std::vector<CallEnds> ends(peers.size());
    // Up to 300 s for the child to set up all its calls.
    if (!ReadAll(fd, ends.data(), ends.size() * sizeof(CallEnds), 300000))
        return finish("the process under test did not set up its calls");
    for (std::size_t i = 0; i < peers.size(); ++i) {
        Peer& peer = peers[i];
        peer.subjectRtp = mediatest::Loopback(ends[i].rtpPort);
        // A suite of 0 sends plain RTP and leaves protect empty.
        if (config.suite != 0)
            peer.protect = std::make_unique<RawSrtp>(config.suite, peer.pbxKey.data(), true);
        peer.captureFd = ConnectSkypeSide(ends[i].capturePort);
        peer.playerFd = ConnectSkypeSide(ends[i].playerPort);
        if (peer.captureFd < 0 || peer.playerFd < 0)
            return finish("a Skype-side client could not connect");
    }
    const char connected = kConnected;
    char ready = 0;
    // Up to 120 s for the child to take all its clients; only kReady lets the run go on.
    if (!WriteAll(fd, &connected, 1) || !ReadAll(fd, &ready, 1, 120000) || ready != kReady)
        return finish("the process under test did not take its clients");

    // The spinners start only after set-up and last until RunCalls returns.
    Spinners spinners(options.loaded);
    LoadGenerator generator(peers, config);
    generator.Start();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmupSeconds));
    const char open = kWindowOpen;
    // The child's window opens just before the generator's, so the child's CPU figure covers all
    // the packets counted.
    WriteAll(fd, &open, 1);
    const std::int64_t opened = NowNs();
    generator.OpenWindow();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.windowSeconds));
    generator.CloseWindow();
    // The measured window length, not the requested one, feeds callSeconds and Analyse.
    const double wall = static_cast<double>(NowNs() - opened) / 1e9;
    const char closeWindow = kWindowClose;
    WindowReport report;
    WriteAll(fd, &closeWindow, 1);
    // The report is read while the load still runs, so the child's window ends under full traffic.
    const bool reported = ReadAll(fd, &report, sizeof report, 60000);
    generator.StopSending();
    // What is still in flight reaches the clients.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    generator.StopReceiving();
    if (!reported)
        return finish("the process under test did not report its CPU time");

    result.ok = true;
    result.cpuSeconds = report.cpuSeconds;
    result.allocations = report.allocations;
    result.contextSwitches = report.contextSwitches;
    result.residentKb = report.residentKb;
    // Call-seconds: a 3.0 s window with 100 calls gives 300.
    result.callSeconds = wall * static_cast<double>(peers.size());
    result.generatorLateMs = generator.GeneratorP99Ms();
    Analyse(peers, wall, &result);
    for (const Peer& peer : peers)
        result.lostToSkype += std::max<std::int64_t>(0, peer.sent - peer.playerBytes / 640);
    return finish(nullptr);
}

} // namespace bench
