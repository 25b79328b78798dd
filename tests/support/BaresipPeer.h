#pragma once

#include "PeerProcess.h"
#include "TempFolder.h"
#include "WavFile.h"

#include <string>
#include <vector>

namespace testsupport {

// baresip as a real SIP phone on 127.0.0.1, from a configuration written for this run in a folder of its
// own. It registers on a registrar or only calls out directly, answers incoming calls by itself, plays a
// WAV file as its microphone and records what it hears (and what it sends) to WAV files. The test drives
// it over baresip's TCP control socket (JSON in netstrings) and reads the phone's events from it. PCMU
// (or the given codecs) with RFC 2833 digits; SDES-SRTP on request. The destructor stops it.
class BaresipPeer {
public:
    enum class Srtp {
        Off,       // plain RTP only
        Offered,   // "srtp": SRTP when the other side takes it, else plain RTP
        Mandatory, // "srtp-mand": SRTP (AES_CM_128_HMAC_SHA1_80 or _32) or no call
    };

    struct Options {
        std::string user = "bob";
        std::string password = "secret";
        // A registrar on 127.0.0.1 (for example a KamailioRegistrar) to register `user` on; 0: no
        // registration, the phone's address is then sip:<user>@127.0.0.1:<SipPort()>.
        int registrarPort = 0;
        // Microphone: this mono 16-bit WAV (at 8 kHz for PCMU/PCMA) when given, else a sine that the peer
        // writes itself (`toneHz` 0: silence).
        std::string toneFile;
        double toneHz = 1000.0;
        double toneDbfs = -10.0;
        double toneSeconds = 10.0; // the phone goes silent when the file has played
        Srtp srtp = Srtp::Off;
        bool autoAnswer = true;
        std::string codecs = "PCMU"; // baresip's audio_codecs list
    };

    // An event of the phone as its control socket reports it: type as "CALL_ESTABLISHED", and its
    // parameter (the peer's URI, the digit of "CALL_DTMF_START", "0,audio,<suite>" for "CALL_MENC").
    struct Event {
        std::string type;
        std::string param;
    };

    explicit BaresipPeer(Options options);
    ~BaresipPeer();
    BaresipPeer(const BaresipPeer&) = delete;
    BaresipPeer& operator=(const BaresipPeer&) = delete;

    // Started, and its control socket answers.
    bool Ok() const { return ctrl_ >= 0; }
    int SipPort() const { return sipPort_; }
    pid_t Pid() const { return process_.Pid(); }
    // Where it can be called: on the registrar when it registers, else directly.
    std::string Uri() const;
    // Waits for the registrar's 200 to the phone's REGISTER.
    bool WaitRegistered(int seconds);

    // The phone's commands; true when baresip accepted the command.
    bool Dial(const std::string& uri);
    bool Answer(); // for autoAnswer false
    bool Hangup();
    bool SendDigit(char digit); // RFC 2833 event: 0-9 * # A-D
    // Puts the current call on hold (a re-INVITE offering sendonly) and takes it back (sendrecv again).
    bool Hold();
    bool Resume();
    // From now on the microphone of the current call plays this mono 16-bit WAV instead.
    bool PlayFile(const std::string& wavFile);

    // Waits until the phone has reported `type` at least `count` times since it started.
    bool WaitEvent(const std::string& type, int seconds, int count = 1);
    bool WaitEstablished(int seconds) { return WaitEvent("CALL_ESTABLISHED", seconds); }
    bool WaitClosed(int seconds) { return WaitEvent("CALL_CLOSED", seconds); }
    // Every event so far (reads what is waiting first).
    std::vector<Event> Events();
    // The digits that arrived from the other side, in order.
    std::string ReceivedDigits();
    // The SRTP suite of the last call's audio ("AES_CM_128_HMAC_SHA1_80"), empty when it was plain RTP.
    std::string SrtpSuite();

    // The audio of the last call, as heard from the other side and as sent; complete once the call has
    // ended (WaitClosed) and baresip has written it out (WaitHeardWritten). Two calls that start within
    // the same second share one file.
    WavAudio Received() const { return ReadWav(LastDump("-dec.wav")); }
    WavAudio Sent() const { return ReadWav(LastDump("-enc.wav")); }
    // Waits until the recording of what the last call heard holds audio and its header is filled in:
    // baresip writes it out when the call's audio ends, a moment after the call has closed. A hold
    // made by this phone ends that recording: baresip 1.0.0 rebuilds its receive pipeline without it.
    bool WaitHeardWritten(int seconds) const;
    // RTP packets the current call's audio stream has received from the other side so far, from all its
    // sources (baresip's own count); -1 without a call.
    long ReceivedPackets();

    // baresip's own output, with its "received event: '<digit>'" lines.
    std::string Log() const { return ReadFile(folder_.file("baresip.log")); }
    const std::string& Folder() const { return folder_.path(); }

private:
    bool Command(const std::string& command, const std::string& params);
    // The reply's text of a command that baresip accepted; empty otherwise.
    std::string Ask(const std::string& command);
    // Reads what the control socket has within `milliseconds`; false when it is closed.
    bool Pump(int milliseconds);
    std::string LastDump(const std::string& suffix) const;

    vt_test::TempFolder folder_;
    PeerProcess process_;
    Options options_;
    int sipPort_ = 0;
    int ctrl_ = -1;
    std::string inbox_;
    std::vector<Event> events_;
    std::vector<std::string> responses_;
};

} // namespace testsupport
