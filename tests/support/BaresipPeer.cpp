/*
 * Runs baresip as a scripted phone. The constructor picks free ports, writes the microphone tone,
 * the "config", "accounts" and "contacts" files into its own folder, starts baresip and connects
 * to its TCP control socket. Commands go out as netstrings carrying a token, and Pump frames the
 * replies, splitting them into events_ and responses_. Every wait loops over Pump until a
 * deadline. Recordings are found as the dump files that baresip leaves in the same folder.
 */
#include "BaresipPeer.h"

#include "LocalPorts.h"
#include "LocalTcp.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Quotes and backslashes get a backslash; bytes below 0x20 are dropped, not escaped. For example,
// a"b becomes "a\"b".
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out + "\"";
}

// The value of "key" in a flat JSON object: a string's text, or a literal (true, false, a number) as
// written; empty when absent. Enough for the control socket's one-level messages.
std::string jsonField(const std::string& json, const std::string& key)
{
    // The key must be followed directly by a colon with no space, and the first match anywhere is
    // used. For {"event":true,"type":"CALL_CLOSED"}, key "type" gives CALL_CLOSED and key "event"
    // gives true.
    const std::string quoted = "\"" + key + "\":";
    auto at = json.find(quoted);
    if (at == std::string::npos)
        return {};
    at += quoted.size();
    std::string out;
    if (at < json.size() && json[at] == '"') {
        for (++at; at < json.size() && json[at] != '"'; ++at) {
            // A backslash keeps the next character as it is, so \" becomes a quote but \n becomes
            // a plain n.
            if (json[at] == '\\' && at + 1 < json.size())
                ++at;
            out += json[at];
        }
        return out;
    }
    // A literal runs to the next comma or closing brace, spaces included.
    while (at < json.size() && json[at] != ',' && json[at] != '}')
        out += json[at++];
    return out;
}

const char* mediaEncryption(BaresipPeer::Srtp srtp)
{
    switch (srtp) {
    case BaresipPeer::Srtp::Offered:
        return "srtp";
    case BaresipPeer::Srtp::Mandatory:
        return "srtp-mand";
    // Off yields an empty string; the account line leaves out mediaenc for Off anyway.
    case BaresipPeer::Srtp::Off:
        break;
    }
    return "";
}

} // namespace

BaresipPeer::BaresipPeer(Options options)
    : options_(std::move(options))
{
    // SIP on UDP and TCP, baresip's TLS listener on the next port, the control socket after it.
    sipPort_ = FreeLocalPort(2);
    // Two above SIP: with SIP on 5070, the control socket is on 5072.
    const int ctrlPort = sipPort_ + 2;
    // Its calls' audio and control ports (RTP and RTCP for each of its calls) in a block of its own.
    constexpr int kRtpPorts = 16;
    // With rtpFirst 20000, rtp_ports becomes 20000-20015.
    const int rtpFirst = FreeRtpPorts(kRtpPorts);
    // Each early return leaves ctrl_ at -1, so Ok() reports the failure.
    if (sipPort_ <= 0 || rtpFirst <= 0 || folder_.path().empty())
        return;

    std::string tone = options_.toneFile;
    if (tone.empty()) {
        tone = folder_.file("tone.wav");
        WavAudio audio {8000, {}};
        // When toneHz is 0 or below, silence is written as toneSeconds*8000 zero samples, e.g.
        // 80000 for 10 s.
        audio.samples = options_.toneHz > 0
            ? SineSamples(options_.toneHz, options_.toneDbfs, options_.toneSeconds)
            : std::vector<std::int16_t>(static_cast<std::size_t>(options_.toneSeconds * 8000), 0);
        if (!WriteWav(tone, audio))
            return;
    }

    std::ostringstream config;
    config << "poll_method\tepoll\n"
           << "sip_listen\t127.0.0.1:" << sipPort_ << "\n"
           << "net_interface\t127.0.0.1\n"
           << "rtp_ports\t" << rtpFirst << "-" << rtpFirst + kRtpPorts - 1 << "\n"
           << "call_local_timeout\t120\ncall_max_calls\t4\n"
           // The player only has to exist: the recording filter sees the audio before it.
           << "audio_player\taubridge,nowhere-" << sipPort_ << "\n"
           << "audio_source\taufile," << tone << "\n"
           << "audio_alert\taubridge,nowhere-" << sipPort_ << "\n"
           << "ausrc_srate\t8000\nauplay_srate\t8000\nausrc_channels\t1\nauplay_channels\t1\n"
           << "audio_buffer\t20-160\n"
           << "module_path\t/usr/lib/baresip/modules\n";
    for (const char* m : {"g711", "gsm", "aufile", "aubridge", "srtp", "sndfile"})
        config << "module\t" << m << ".so\n";
    config << "module_tmp\taccount.so\n"
           << "module_app\tmenu.so\nmodule_app\tctrl_tcp.so\n"
           << "ctrl_tcp_listen\t127.0.0.1:" << ctrlPort << "\n"
           << "snd_path\t" << folder_.path() << "\n";
    WriteFile(folder_.file("config"), config.str());

    std::ostringstream account;
    // With a registrar, the account registers there with digest credentials. Without one, regint=0
    // and the phone's own port are used, and Uri() makes the same choice.
    if (options_.registrarPort > 0)
        account << "<sip:" << options_.user << "@127.0.0.1:" << options_.registrarPort << ";transport=udp>"
                << ";auth_user=" << options_.user << ";auth_pass=" << options_.password << ";regint=600";
    else
        account << "<sip:" << options_.user << "@127.0.0.1:" << sipPort_ << ">;regint=0";
    account << ";answermode=" << (options_.autoAnswer ? "auto" : "manual") << ";audio_codecs=" << options_.codecs;
    if (options_.srtp != Srtp::Off)
        account << ";mediaenc=" << mediaEncryption(options_.srtp);
    WriteFile(folder_.file("accounts"), account.str() + "\n");
    WriteFile(folder_.file("contacts"), "");

    // baresip's output goes to baresip.log, which WaitRegistered and Log() read.
    if (!process_.Start({"baresip", "-4", "-v", "-f", folder_.path()}, folder_.file("baresip.log")))
        return;
    // Connecting is retried every 50 ms for up to 20 s, and only while baresip still runs; if it
    // exits, ctrl_ stays -1.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until && process_.Running()) {
        ctrl_ = ConnectLocalTcp(ctrlPort);
        if (ctrl_ >= 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

BaresipPeer::~BaresipPeer()
{
    // The socket is closed before the process is stopped.
    if (ctrl_ >= 0)
        close(ctrl_);
    process_.Stop();
}

std::string BaresipPeer::Uri() const
{
    const int port = options_.registrarPort > 0 ? options_.registrarPort : sipPort_;
    return "sip:" + options_.user + "@127.0.0.1:" + std::to_string(port);
}

bool BaresipPeer::WaitRegistered(int seconds)
{
    // The first REGISTER may be answered before the control socket is connected: its log line counts too.
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    // The do-while pumps at least once, even with 0 seconds.
    do {
        Pump(50);
        for (const auto& e : events_)
            if (e.type == "REGISTER_OK")
                return true;
        if (Log().find("} 200 OK") != std::string::npos)
            return true;
    } while (Clock::now() < until && process_.Running());
    return false;
}

bool BaresipPeer::Dial(const std::string& uri) { return Command("dial", uri); }
bool BaresipPeer::Answer() { return Command("accept", ""); }
bool BaresipPeer::Hangup() { return Command("hangup", ""); }
bool BaresipPeer::Hold() { return Command("hold", ""); }
bool BaresipPeer::Resume() { return Command("resume", ""); }
bool BaresipPeer::PlayFile(const std::string& wavFile) { return Command("ausrc", "aufile," + wavFile); }

bool BaresipPeer::SendDigit(char digit)
{
    // Any other character is refused before anything is sent.
    if (std::string("0123456789*#ABCD").find(digit) == std::string::npos)
        return false;
    return Command("sndcode", std::string(1, digit));
}

bool BaresipPeer::Command(const std::string& command, const std::string& params)
{
    if (ctrl_ < 0)
        return false;
    // Tokens count the responses seen so far: after two responses, the next token is t3.
    const std::string token = "t" + std::to_string(responses_.size() + 1);
    const std::string json = "{\"command\":" + jsonString(command) + ",\"params\":" + jsonString(params)
        + ",\"token\":" + jsonString(token) + "}";
    // A 10-byte JSON goes out as "10:<json>,".
    const std::string message = std::to_string(json.size()) + ":" + json + ",";
    // MSG_NOSIGNAL turns a write to a closed socket into a failed send instead of SIGPIPE; a short
    // send counts as failure.
    if (send(ctrl_, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
        return false;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        // Every stored response is rescanned each round; the command succeeded only when its reply
        // has "ok":true.
        for (const auto& r : responses_)
            if (jsonField(r, "token") == token)
                return jsonField(r, "ok") == "true";
        // Pump returns false once the socket has closed, so waiting longer is pointless.
        if (!Pump(50))
            return false;
    }
    return false;
}

bool BaresipPeer::Pump(int milliseconds)
{
    if (ctrl_ < 0)
        return false;
    pollfd p {ctrl_, POLLIN, 0};
    // Only the first poll waits; after data arrives the timeout drops to 0, draining what is
    // queued without waiting again.
    while (poll(&p, 1, milliseconds) == 1) {
        char buffer[4096];
        const ssize_t got = recv(ctrl_, buffer, sizeof buffer, 0);
        // A result of 0 means baresip closed the socket. Setting ctrl_ to -1 makes Ok() false and
        // ends WaitEvent.
        if (got <= 0) {
            close(ctrl_);
            ctrl_ = -1;
            return false;
        }
        inbox_.append(buffer, static_cast<std::size_t>(got));
        milliseconds = 0;
    }
    // Netstrings: "<length>:<json>,".
    for (;;) {
        const auto colon = inbox_.find(':');
        if (colon == std::string::npos || colon == 0)
            break;
        // The length may have at most 9 digits, and every byte before the colon must be a digit.
        if (colon > 9 || inbox_.find_first_not_of("0123456789") != colon) {
            inbox_.clear(); // not a netstring: nothing after it can be framed any more
            break;
        }
        const std::size_t length = std::stoul(inbox_.substr(0, colon));
        // Waits for the whole frame: for "5:{...},", that is colon+1+5+1 bytes. The trailing comma
        // is dropped without being checked.
        if (inbox_.size() < colon + 1 + length + 1)
            break;
        const std::string json = inbox_.substr(colon + 1, length);
        inbox_.erase(0, colon + 1 + length + 1);
        // Messages flagged "event":true become events; everything else is kept as a command reply.
        if (jsonField(json, "event") == "true")
            events_.push_back({jsonField(json, "type"), jsonField(json, "param")});
        else
            responses_.push_back(json);
    }
    return true;
}

bool BaresipPeer::WaitEvent(const std::string& type, int seconds, int count)
{
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    do {
        Pump(50);
        // Counts every matching event since start-up, not only those after this call.
        const auto seen = std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.type == type; });
        if (seen >= count)
            return true;
    } while (Clock::now() < until && ctrl_ >= 0);
    return false;
}

std::vector<BaresipPeer::Event> BaresipPeer::Events()
{
    // Pump(0) takes only what is already waiting.
    Pump(0);
    return events_;
}

std::string BaresipPeer::ReceivedDigits()
{
    std::string digits;
    for (const auto& e : Events())
        if (e.type == "CALL_DTMF_START" && !e.param.empty())
            digits += e.param[0];
    return digits;
}

std::string BaresipPeer::SrtpSuite()
{
    std::string suite;
    for (const auto& e : Events()) {
        if (e.type == "CALL_MENC")
            suite = e.param.substr(e.param.rfind(',') + 1);
        else if (e.type == "CALL_INCOMING" || (e.type == "CALL_LOCAL_SDP" && e.param == "offer"))
            suite.clear(); // a new call
    }
    return suite;
}

std::string BaresipPeer::Ask(const std::string& command)
{
    if (!Command(command, ""))
        return {};
    // Reads "data" from the last response received.
    return jsonField(responses_.back(), "data");
}

long BaresipPeer::ReceivedPackets()
{
    // "audio_debug" lists the stream's RTCP members, each source of the other side (a new SSRC is a new
    // member) with "rcvd=<packets>".
    const std::string debug = Ask("audio_debug");
    if (debug.empty())
        return -1;
    long packets = 0;
    // Adds up every member's count: "rcvd=120 … rcvd=30" gives 150. Each search resumes 5 bytes
    // past the previous match.
    for (auto at = debug.find("rcvd="); at != std::string::npos; at = debug.find("rcvd=", at + 5))
        packets += std::strtol(debug.c_str() + at + 5, nullptr, 10);
    return packets;
}

bool BaresipPeer::WaitHeardWritten(int seconds) const
{
    // The size of a canonical PCM WAV header, so a file must hold more than this to have audio.
    constexpr std::size_t kWavHeader = 44;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    do {
        // The RIFF size, after "RIFF", covers the whole file once the writer has closed it.
        const std::string wav = ReadFile(LastDump("-dec.wav"));
        if (wav.size() > kWavHeader && wav.compare(0, 4, "RIFF") == 0) {
            std::uint32_t riff = 0;
            // Assembles the little-endian size from bytes 4 to 7.
            for (int i = 7; i >= 4; --i)
                riff = (riff << 8) | static_cast<unsigned char>(wav[static_cast<std::size_t>(i)]);
            // For a finished 1044-byte file, RIFF holds 1036.
            if (riff == wav.size() - 8)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < until);
    return false;
}

std::string BaresipPeer::LastDump(const std::string& suffix) const
{
    std::string newest;
    if (DIR* dir = opendir(folder_.path().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Only "dump-" files with the suffix count; the name greatest in lexical order is
            // taken as the newest.
            if (name.rfind("dump-", 0) == 0 && name.size() > suffix.size()
                && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                newest = std::max(newest, name);
        }
        closedir(dir);
    }
    // Returns an empty path when there is no dump, so Received(), Sent() and WaitHeardWritten read
    // nothing.
    return newest.empty() ? std::string() : folder_.file(newest);
}

} // namespace testsupport
