// Call audio of the stand-in: what a party plays is streamed to the port of SetOutputPort in real time, and
// what arrives from the port of SetInputPort is recorded. The test is the other end of both, on 127.0.0.1.

#include "platform/AtomicFile.h"
#include "tests/skype/StandInFixture.h"
#include "tests/skype/TestWav.h"
#include "tests/support/TempFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

using namespace skypeproto;
using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 with a port of the system's choosing.
class Listener {
public:
    Listener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 1);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener()
    {
        close(fd_);
        if (connection_ >= 0)
            close(connection_);
    }
    std::string port() const { return std::to_string(port_); }

    // The client's connection; -1 when none came.
    int accept()
    {
        pollfd waiting{fd_, POLLIN, 0};
        if (poll(&waiting, 1, 20000) == 1)
            connection_ = ::accept(fd_, nullptr, nullptr);
        return connection_;
    }

private:
    int fd_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

// Bytes from the socket, up to `count` or until it closes; empty when nothing came for a long while.
std::string receive(int fd, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 20000) != 1)
            break;
        const ssize_t n = recv(fd, bytes.data() + got, count - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool closedByPeer(int fd)
{
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 20000) != 1)
            return false;
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return n == 0;
    }
}

class SkypeAudioThreads : public StandInFixture {
protected:
    void SetUp() override
    {
        StandInFixture::SetUp();
        ctl({"login", "alice"});
        attach("3", "1");
    }

    // A call from a peer that the channel has answered.
    std::string answeredCallIn(const std::vector<std::string>& options)
    {
        std::vector<std::string> args{"call-in", "erin"};
        args.insert(args.end(), options.begin(), options.end());
        std::string id = ctl(args);
        id.pop_back();
        expectCallStatuses(id, {"4"});
        request({kCallAnswer, id});
        expectCallStatuses(id, {"5"});
        return id;
    }

    std::string file(const std::string& name) const { return (account.root() / name).string(); }
};

TEST_F(SkypeAudioThreads, PlaysTheFileIntoTheCallNeverFasterThanRealTime)
{
    std::vector<std::int16_t> clip(8000);
    for (std::size_t i = 0; i < clip.size(); ++i)
        clip[i] = static_cast<std::int16_t>((static_cast<int>(i) * 7) % 20000 - 10000);
    vt_test::writeFileBytes(file("clip.wav"), wavBytes(1, 1, 16000, 16, clip));
    ctl({"peer", "dave", "--answer", "after=0", "--play", file("clip.wav")});
    const std::string id = request({kStartCall, "dave"})[0];
    expectCallStatuses(id, {"1", "4", "5"});

    Listener listener;
    const auto start = Clock::now(); // no sample can have been sent before this
    request({kCallOutputPort, id, "1", listener.port()});
    const int stream = listener.accept();
    ASSERT_GE(stream, 0);

    // The clip, then silence; never more samples than the time since the start allows (plus one frame).
    const std::size_t wanted = clip.size() + 3200;
    std::string bytes;
    while (bytes.size() < wanted * 2) {
        const std::string chunk = receive(stream, 640);
        ASSERT_FALSE(chunk.empty());
        bytes += chunk;
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        ASSERT_LE(bytes.size() / 2, static_cast<std::size_t>(16 * elapsedMs + kAudioFrameSamples))
            << "ahead of real time after " << elapsedMs << " ms";
    }
    const auto samples = samplesOf(bytes);
    EXPECT_EQ(std::vector<std::int16_t>(samples.begin(), samples.begin() + static_cast<long>(clip.size())), clip);
    EXPECT_EQ(std::count(samples.begin() + static_cast<long>(clip.size()), samples.end(), 0),
              static_cast<long>(samples.size() - clip.size()));

    ctl({"hangup", id});
    expectCallStatuses(id, {"7"});
    EXPECT_TRUE(closedByPeer(stream)) << "the stream ends with the call";
}

TEST_F(SkypeAudioThreads, ToneStopsWhileHeldAndComesBack)
{
    const std::string id = answeredCallIn({"--play", "tone:1000"});
    Listener listener;
    request({kCallOutputPort, id, "1", listener.port()});
    const int stream = listener.accept();
    ASSERT_GE(stream, 0);

    const auto second = samplesOf(receive(stream, 2 * 16000));
    ASSERT_EQ(second.size(), 16000u);
    int crossings = 0;
    for (std::size_t i = 1; i < second.size(); ++i)
        crossings += (second[i - 1] < 0) != (second[i] < 0);
    EXPECT_NEAR(crossings, 2000, 2) << "1 kHz at 16 kHz";

    // Held: the stream goes on, silent. Frames already on their way may still carry the tone.
    request({kCallHold, id});
    expectCallStatuses(id, {"12"});
    std::size_t silentRun = 0;
    while (silentRun < 3200) {
        const auto frame = samplesOf(receive(stream, 640));
        ASSERT_EQ(frame.size(), 320u);
        silentRun = std::count(frame.begin(), frame.end(), 0) == 320 ? silentRun + 320 : 0;
    }
    request({kCallUnhold, id});
    expectCallStatuses(id, {"5"});
    for (;;) {
        const auto frame = samplesOf(receive(stream, 640));
        ASSERT_EQ(frame.size(), 320u);
        if (std::count(frame.begin(), frame.end(), 0) < 320)
            break;
    }
    request({kCallHangUp, id});
    expectCallStatuses(id, {"7"});
}

TEST_F(SkypeAudioThreads, RecordsExactlyWhatArrived)
{
    const std::string recording = file("heard.wav");
    const std::string id = answeredCallIn({"--record", recording});
    Listener listener;
    request({kCallInputPort, id, "1", listener.port()});
    const int stream = listener.accept();
    ASSERT_GE(stream, 0);

    std::vector<std::int16_t> sent(10001);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<std::int16_t>(static_cast<int>(i * 13 % 65536) - 32768);
    const std::string bytes = wavBytes(1, 1, 16000, 16, sent).substr(44);
    // Odd-sized pieces, so samples are split across reads.
    for (std::size_t at = 0; at < bytes.size(); at += 333)
        ASSERT_TRUE(sendAll(stream, std::string_view(bytes).substr(at, 333)));
    shutdown(stream, SHUT_WR);
    // The client closes its end once it has read everything.
    ASSERT_TRUE(closedByPeer(stream));
    EXPECT_FALSE(std::filesystem::exists(recording)) << "written when the call ends";

    ctl({"hangup", id});
    expectCallStatuses(id, {"7"});
    std::string wav;
    ASSERT_TRUE(platform::readWholeFile(recording, wav, nullptr) == platform::ReadStatus::Read);
    EXPECT_EQ(wav, wavBytes(1, 1, 16000, 16, sent));
}

TEST_F(SkypeAudioThreads, RecordingIsCompleteWhenTheEndIsReported)
{
    const std::string recording = file("cut.wav");
    const std::string id = answeredCallIn({"--record", recording});
    Listener listener;
    request({kCallInputPort, id, "1", listener.port()});
    const int stream = listener.accept();
    ASSERT_GE(stream, 0);
    std::vector<std::int16_t> sent(32000, 1234);
    ASSERT_TRUE(sendAll(stream, wavBytes(1, 1, 16000, 16, sent).substr(44)));

    // The channel ends the call while audio may still be in flight: the file holds a prefix of it, and it
    // is there as soon as the end is reported.
    request({kCallHangUp, id});
    expectCallStatuses(id, {"7"});
    EXPECT_EQ(skypectl({"wait", id, "7", "--timeout", "0"}).exitCode, 0);
    std::string wav;
    ASSERT_TRUE(platform::readWholeFile(recording, wav, nullptr) == platform::ReadStatus::Read);
    ASSERT_GE(wav.size(), 44u);
    const auto samples = samplesOf(wav.substr(44));
    EXPECT_EQ(wav.substr(0, 44), wavBytes(1, 1, 16000, 16, samples).substr(0, 44));
    EXPECT_LE(samples.size(), sent.size());
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 1234), static_cast<long>(samples.size()));
}

TEST_F(SkypeAudioThreads, PortsNeedAListenerAndALiveCall)
{
    const std::string id = answeredCallIn({});
    std::string port;
    {
        Listener closed;
        port = closed.port();
    }
    EXPECT_NE(refused({kCallOutputPort, id, "1", port}).find("cannot connect"), std::string::npos);
    EXPECT_FALSE(refused({kCallInputPort, id, "1", "0"}).empty());
    EXPECT_FALSE(refused({kCallInputPort, id, "1", "70000"}).empty());
    request({kCallHangUp, id});
    expectCallStatuses(id, {"7"});
    Listener listener;
    EXPECT_NE(refused({kCallInputPort, id, "1", listener.port()}).find("ended"), std::string::npos);
}

} // namespace
